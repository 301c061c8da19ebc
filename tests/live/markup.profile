# A handset whose serial number holds markup, which the page must show as text.
version = V1.02.3
device-id = FX0001
serial-record = "<b>MK<i>0001 DEMO"
fixture HW@INIT = pass delay 550            # powers the handset on
fixture HW@LCM = pass delay 250
fixture HW@BLT = pass delay 150
fixture HW@BLTEX = pass delay 150
fixture HW@KBD = pass delay 350
fixture HW@TCH = pass "X=120 Y=200" delay 250   # the touch screen reports its point
fixture HW@SPK = pass delay 250
fixture HW@MIC = pass delay 250
fixture HW@FM = pass delay 250
fixture HW@EARPHONE = pass delay 150
fixture HW@MOT = pass delay 150
fixture HW@JOG = pass delay 150
fixture HW@SKEY = pass delay 350
drive D = 1048576
file "D:\\Audio\\song1.mp3" = 4096
file "D:\\Audio\\song2.mp3" = 8192
photo-scene = chart
fixture HW@KLTON = pass delay 150
fixture HW@KLTOFF = pass delay 150
