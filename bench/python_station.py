#!/usr/bin/env python3
"""A station as a user would write it with pyserial, for the CPU benchmark.

It runs the same items as bench/station_cpu.xml against zv-sim over one
serial port: the same requests, RTS pointed at the fixture controller or the
handset before each, a reply polled every 100 ms until it shows OK or ERROR,
the same pauses; a row per item in SQLite (the station's tables and
indexes, one connection, WAL, synchronous=FULL, one commit per row) and a
run row per handset; the run log
banner and the music item's listing in it, the fixture's identifier filed in
MmiDeviceId, the handset's error record read when its session starts and
removed on a pass; a result line per item.

Usage: python_station.py DEVICE WORKDIR HANDSETS
Prints "handset N SERIAL: PASS|FAIL | cpu MS ms, wall S s" per handset.
"""
import os
import random
import sqlite3
import sys
import time

import serial

POLL = 0.1

# Sent to the controller; the others go to the handset.
ITEMS = [
    ("HW@GETID", ["HW@GETID"]),
    ("HW@LCM", ["HW@LCM /MONO /FUN 3"]),
    ("HW@BLT", ["HW@BLT /MSK 0F"]),
    ("HW@BLTEX", ["HW@BLTEX /PIN 3 /ERF 28"]),
    ("HW@KBD", ["HW@KBD /ROW 8 /COL 8"]),
    ("HW@TCH", ["HW@TCH"]),
    ("HW@SPK", ["HW@SPK /SP1"]),
    ("HW@MIC", ["HW@MIC"]),
    ("HW@FM", ["HW@FM"]),
    ("HW@EARPHONE", ["HW@EARPHONE"]),
    ("HW@MOT", ["HW@MOT /PWM"]),
    ("HW@JOG", ["HW@JOG"]),
    ("HW@SKEY", ["HW@SKEY /NUM 2 /TIM 3000"]),
    ("HW@SIM", ["AT^ESIMT#", "AT^ESIMT!#"]),
    ("HW@TCARD", ["AT^ESDT#", "AT^ESDT!#"]),
    ("HW@CHG", ["AT^ECHARGE#", "AT^ECHARGE!#"]),
    ("HW@BLUTOTH", ["AT^EBLUTOTH#", 1.5, "AT^EBLUTOTH!#"]),
    ("HW@MUSIC", ['AT+CSCS="UCS2"', 'AT+EFSL="0044003A005C0041007500640069006F"', "AT+EFS=68"]),
]

# The station's own tables and indexes, so that each commit writes the same pages.
SCHEMA = """
CREATE TABLE IF NOT EXISTS item_results (
  id INTEGER PRIMARY KEY, recorded_at TEXT NOT NULL, command TEXT, passed INTEGER NOT NULL,
  elapsed_ms INTEGER NOT NULL, info TEXT, text1 TEXT, text2 TEXT, text3 TEXT, flag INTEGER NOT NULL,
  window_no INTEGER NOT NULL, station TEXT, run_no INTEGER, local_time TEXT);
CREATE TABLE IF NOT EXISTS run_results (
  id INTEGER PRIMARY KEY, recorded_at TEXT NOT NULL, station_tag INTEGER NOT NULL, serial TEXT,
  failed INTEGER NOT NULL, duration_sec INTEGER NOT NULL, summary TEXT, flag INTEGER NOT NULL,
  window_no INTEGER NOT NULL, station TEXT, run_no INTEGER, local_time TEXT);
CREATE INDEX IF NOT EXISTS run_results_serial ON run_results (serial);
CREATE INDEX IF NOT EXISTS item_results_run ON item_results (run_no);
CREATE INDEX IF NOT EXISTS run_results_run ON run_results (run_no);
"""


def auth_field():
    first = "".join(chr(65 + random.randrange(26)) for _ in range(16))
    second = "".join(chr(65 + ((ord(c) - 65) * 7 + i * 3 + 11) % 26) for i, c in enumerate(first))
    return first + second


class Station:
    def __init__(self, device, work):
        self.port = serial.Serial(device, 115200, timeout=0)
        self.db = sqlite3.connect(os.path.join(work, "results.db"), isolation_level=None)
        self.db.execute("PRAGMA journal_mode=WAL")
        self.db.execute("PRAGMA synchronous=FULL")
        self.db.executescript(SCHEMA)
        self.work = work
        os.makedirs(os.path.join(work, "MmiErrDir"), exist_ok=True)
        os.makedirs(os.path.join(work, "MmiDeviceId"), exist_ok=True)

    def point(self, controller):
        try:
            self.port.rts = controller
        except OSError:
            pass  # a pseudo-terminal has no modem lines

    def request(self, line, timeout=3.0):
        self.point(line.startswith("HW@") or line == "INVALID_CMD")
        self.port.write((line + "\r\n").encode("ascii"))
        reply = b""
        start = time.monotonic()
        while time.monotonic() - start < timeout:
            time.sleep(POLL)
            reply += self.port.read(self.port.in_waiting or 1)
            if b"OK" in reply or b"K\r\n" in reply:
                return True, reply
            if b"ERROR" in reply:
                return False, reply
        return False, reply

    def store_item(self, command, passed, elapsed, info, run_id):
        now = time.strftime("%Y-%m-%dT%H:%M:%S")
        self.db.execute("BEGIN IMMEDIATE")
        self.db.execute(
            "INSERT INTO item_results (recorded_at, command, passed, elapsed_ms, info, text1, text2, text3, flag,"
            " window_no, station, run_no, local_time) VALUES (?, ?, ?, ?, ?, NULL, NULL, NULL, 0, 1, ?, ?, ?)",
            (now, command, int(passed), elapsed, info, "python", run_id, now))
        self.db.execute("COMMIT")

    def store_run(self, serial_number, failed, seconds, run_id):
        now = time.strftime("%Y-%m-%dT%H:%M:%S")
        self.db.execute("BEGIN IMMEDIATE")
        cur = self.db.execute(
            "INSERT INTO run_results (recorded_at, station_tag, serial, failed, duration_sec, summary, flag,"
            " window_no, station, run_no, local_time) VALUES (?, 6, ?, ?, ?, ?, 0, 1, ?, ?, ?)",
            (now, serial_number, int(failed), seconds, "", "python", run_id, now))
        self.db.execute("COMMIT")
        return cur.lastrowid

    def log(self, text, path="Tolvaren_Window1.log"):
        with open(os.path.join(self.work, path), "a", encoding="utf-8") as f:
            f.write("[%s]------> %s\n" % (time.strftime("%Y-%m-%d %H:%M:%S"), text))

    def old_failures(self, serial_number):
        try:
            with open(os.path.join(self.work, "MmiErrDir", serial_number)) as f:
                return f.read().split()
        except OSError:
            return []

    def handset(self, run_id):
        start = time.monotonic()
        failed = []
        ok, _ = self.request("HW@INIT %s /PWT 1500 /TMT 10000" % auth_field(), 20.0)
        ok2, reply = self.request("AT+EGMR=0, 5")
        record = reply.split(b'"')[1].decode("ascii") if ok2 and reply.count(b'"') >= 2 else ""
        serial_number = record.split(" ")[0]
        self.log("<<<<========================= SN: %s ====================================" % serial_number)
        self.old_failures(serial_number)
        self.result("HW@INIT", ok and ok2, start, run_id, failed)
        for command, steps in ITEMS:
            t0 = time.monotonic()
            passed = True
            for step in steps:
                if isinstance(step, float):
                    time.sleep(step)
                    continue
                ok, reply = self.request(step)
                passed = ok and passed
                if ok and command == "HW@GETID" and reply.count(b'"') >= 2:
                    identifier = reply.split(b'"')[1].decode("ascii", "replace")
                    self.log(identifier, os.path.join("MmiDeviceId", "Window1_" + identifier))
                if ok and step.startswith("AT+EFSL="):
                    self.log(reply.decode("ascii", "replace").replace("\r\n", "\\n"))
            self.result(command, passed, t0, run_id, failed)
        mark = "N" if failed else "Y"
        self.request('AT+EGMR=1,5,"%s%s"' % (record.ljust(59), mark))
        record_file = os.path.join(self.work, "MmiErrDir", serial_number)
        if failed:
            with open(record_file, "w") as f:
                f.write("".join(c + "\n" for c in failed))
        elif os.path.exists(record_file):
            os.remove(record_file)
        self.store_run(serial_number, bool(failed), int(time.monotonic() - start), run_id)
        return serial_number, not failed

    def result(self, command, passed, t0, run_id, failed):
        elapsed = int((time.monotonic() - t0) * 1000)
        self.store_item(command, passed, elapsed, "", run_id)
        if not passed:
            failed.append(command)
            self.log("%s FAIL" % command)
        print("%-14s %-6s %5.2fS" % (command, "PASS" if passed else "FAIL", elapsed / 1000.0), flush=True)


def main():
    device, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    os.makedirs(work, exist_ok=True)
    station = Station(device, work)
    station.request("INVALID_CMD", 0.5)
    ok, version = station.request("HW@GETVER", 1.0)
    print("controller version %s" % version.split(b"\r\n")[0].decode("ascii", "replace"), flush=True)
    for n in range(1, count + 1):
        cpu0, wall0 = time.process_time(), time.monotonic()
        serial_number, passed = station.handset(n)
        cpu, wall = time.process_time() - cpu0, time.monotonic() - wall0
        print("handset %d %s: %s | cpu %.3f ms, wall %.3f s" % (n, serial_number, "PASS" if passed else "FAIL",
                                                                cpu * 1000, wall), flush=True)


if __name__ == "__main__":
    main()
