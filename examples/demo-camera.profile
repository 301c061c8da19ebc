# A handset whose first photos show a blot (dust on the lens): its photo
# differs from the reference picture and the automatic camera item fails;
# wiped clean for its retest, it passes. Otherwise as demo-pass.profile.
version = V1.02.3
device-id = FX0001
serial-record = "ZV24050001 DEMO"

fixture HW@INIT = pass delay 550
fixture HW@LCM = pass delay 250
fixture HW@BLT = pass delay 150
fixture HW@BLTEX = pass delay 150
fixture HW@KBD = pass delay 350
fixture HW@TCH = pass "X=120 Y=200" delay 250
fixture HW@SPK = pass delay 250
fixture HW@MIC = pass delay 250
fixture HW@FM = pass delay 250
fixture HW@EARPHONE = pass delay 150
fixture HW@MOT = pass delay 150
fixture HW@JOG = pass delay 150
fixture HW@SKEY = pass delay 350
fixture HW@KLTON = pass delay 150
fixture HW@KLTOFF = pass delay 150

drive D = 1048576
file "D:\\Audio\\song1.mp3" = 4096
file "D:\\Audio\\song2.mp3" = 8192

# The manual camera's photo and the automatic camera's first photo carry the
# blot (the operator still sees a picture and passes the manual one).
photo-scene = chart
photo-disturbed = 2
