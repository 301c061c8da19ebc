# The golden handset: a known-good sample whose photo of the fixture's test
# chart becomes the line's reference picture (examples/demo-reference.xml).
version = V1.02.3
serial-record = "GOLD000001 DEMO"
fixture HW@INIT = pass delay 550
photo-scene = chart
