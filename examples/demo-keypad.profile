# A handset whose keypad fails its first run (row 1 and column 0 do not
# answer) and passes its retest, as a reseated phone does: the failure is
# used once ("times 1"), then the keypad passes. Otherwise as
# demo-pass.profile.
version = V1.02.3
device-id = FX0001
serial-record = "ZV24050001 DEMO"

fixture HW@INIT = pass delay 550
fixture HW@LCM = pass delay 250
fixture HW@BLT = pass delay 150
fixture HW@BLTEX = pass delay 150
fixture HW@KBD = fail 1 00010002 delay 350 times 1, pass delay 350
fixture HW@TCH = pass "X=120 Y=200" delay 250
fixture HW@SPK = pass delay 250
fixture HW@MIC = pass delay 250
fixture HW@FM = pass delay 250
fixture HW@EARPHONE = pass delay 150
fixture HW@MOT = pass delay 150
fixture HW@JOG = pass delay 150
fixture HW@SKEY = pass delay 350

# The handset's memory: drive D with its free space, and the music folder
# the MP3 item checks (music files only).
drive D = 1048576
file "D:\\Audio\\song1.mp3" = 4096
file "D:\\Audio\\song2.mp3" = 8192

# The camera photographs the fixture's test chart, as the golden handset
# did (demo-golden.profile): its photo equals the reference picture. The
# simulated operator watches the handset: it says yes to the keypad light,
# the motor and the rest only while they are switched on, and to a photo
# that is a whole picture.
photo-scene = chart
fixture HW@KLTON = pass delay 150
fixture HW@KLTOFF = pass delay 150
