#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers.

The fuzzers read their input through libFuzzer's FuzzedDataProvider, which takes byte
strings from the front of the input and numbers from its back; Seed below lays the bytes out
the same way, so each seed is a real reading, a real date text or a real record.
The parsers of files a user hands over start from the project's own examples: the pack
files under src/sim/packs, a CSV as `history --csv` writes it, the workshop file and the
command lines of the README.
Usage: fuzz/make_seeds.py  (rewrites fuzz/corpus/*/seed-*)
"""

import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"
PACKS = pathlib.Path(__file__).resolve().parent.parent / "src" / "sim" / "packs"

# What `bms-cli history --csv` wrote for the committed schema 1 history (two packs).
CSV = (
    b"time,port,serialNumber,deviceName,batteryCode,packVoltage,current,capacityLeft,"
    b"fullChargeCapacity,stateOfCharge,stateOfHealth,temperature,cycleCount,maxChargeInterval,"
    b"cell1,cell2,cell3,cell4,cell5,cell6,cell7,cell8,cell9,cell10,cellMin,cellMax,cellDelta,"
    b"flag1,flag2,flag3,flag4,flag5,flag6,flag7,flag8,flag9,flag10,complete,boardDate,"
    b"extended,unanswered\r\n"
    b"2026-12-16T15:04:05+08:00,/dev/ttyUSB0,TV15A1903150042,Tavrin1.5V-BMS,AIJCAEKB0742,"
    b"37150,-1250,7200,10000,72,96,25.3,132,184,3000,3100,3200,3300,3400,3500,3600,3700,3800,"
    b"2700,2700,3800,1100,1,0,0,0,0,0,0,0,1,0,1,2019-03-15 10:20,1,\r\n"
    b"2026-12-16T15:04:07+08:00,/dev/ttyUSB1,BP10S19041207,SBS-BMS-10S,AIJDABKC1189,37150,"
    b"-1250,7200,10000,72,,25.3,132,,3000,3100,3200,3300,3400,3500,3600,3700,3800,3900,3000,"
    b"3900,900,,,,,0,0,0,0,0,0,1,2019-04-12 09:05,0,0x48 0x49\r\n"
    b"2026-12-16T15:04:10+08:00,/dev/ttyUSB0,'=cmd,\"S\xc3\xa9rie,\"\"7\"\"\",'-5,37150,-1251,"
    b",,,,-0.5,,,,,,,,,,,,,,,,,,,,,,,,,,,0,'@2019,,\r\n"
)

WORKSHOP = (
    b"# comment\n"
    b"name = Volt & Amp Battery Service\n"
    b"address = 12 Harbour Road\n"
    b"address = 4021 Sandvik\n"
    b"phone = +47 555 0100\n"
    b"email = service@example.com\n"
    b"logo = /home/me/logo.png\n"
)

COMMAND_LINES = [
    "read --port /dev/ttyUSB0 --log pack",
    "simulate --profile src/sim/packs/model-weak-cell.pack --record h.sqlite3 --duration 8h",
    "watch --port /tmp/ttyBMS0 --interval 3 --count 2 --mqtt mqtt://127.0.0.1:18931",
    "history --history laptop.sqlite3 --csv --serial BP10S19041207 --since 2026-12-16",
    "history import laptop.csv --history workshop.sqlite3",
    "pack set --serial TV15A1903150042 --chemistry nmc --rated-mah 10000",
    "diagnose --serial TV15A1903150042 --since 2026-12-01T08:00:00+01:00",
    "report --serial TV15A1903150042 --pdf pack.pdf --workshop workshop.ini",
]


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = []  # in the order the fuzzer takes them

    def u8(self, value):
        self.back.append(value & 0xFF)

    def number(self, value, size):
        # The provider reads the last byte first, as the most significant one.
        for i in reversed(range(size)):
            self.back.append((value >> (8 * i)) & 0xFF)

    def in_range(self, value, low, high):
        span = high - low
        size = 0
        while size < 8 and span >> (8 * size):
            size += 1
        self.number(value - low, size)

    def bytes(self, data):
        self.front += data

    def string(self, text):
        # ConsumeRandomLengthString: a backslash followed by another character ends the
        # string; two backslashes stand for one.
        self.front += text.replace(b"\\", b"\\\\") + b"\\n"

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


ZONES = {"UTC": 0, "CST-8": 1, "Europe/Berlin": 3, "America/New_York": 5,
         "Australia/Lord_Howe": 7}
DECODE_CODES = [0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x0F, 0x10, 0x17, 0x21, 0x22, 0x23, 0x24,
                0x25, 0x48, 0x49, 0x60, 0x77, 0x7E, 0x30, 0xC8, 0xC9]
# PickTime's table: 0 is the point 0, 3 is 2013, 4 is 2025, 9 is the lowest 64-bit time.
BIASES = {-480: 0, 0: 1, 60: 2, 300: 4, -2**31: 10}


def word(value):
    return struct.pack("<H", value & 0xFFFF)


def packed_date(year, month, day):
    return (year - 1980) << 9 | month << 5 | day


def charge_record(hours, start, start_hm, end, end_hm):
    return (word(hours) + bytes([start_hm[1], start_hm[0]]) + word(packed_date(*start)) +
            bytes([end_hm[1], end_hm[0]]) + word(packed_date(*end)))


def use_record(date, kind):
    return word(packed_date(*date)) + bytes(6) + bytes([kind])


def cycle(device_name):
    """The responses of one read cycle, in the order the board sends them."""
    frames = [
        (0x23, bytes([0x00, 0x21])), (0x23, bytes([0x00, 0x21])),
        (0x22, b"ABCDEFG123"), (0x77, bytes(9) + b"\x05"),
        (0x24, b"".join(word(v) for v in (4150, 4120, 3950, 4010, 4005, 3998, 4100))),
        (0x25, b"".join(word(v) for v in (4087, 4092, 4079))),
        (0x60, bytes([19, 3, 15, 5, 10, 20])),
        (0x09, word(40591)), (0x0A, word(-1250)), (0x17, word(132)), (0x10, word(10000)),
        (0x0F, word(7200)), (0x0D, bytes([72])), (0x0C, bytes([96])), (0x08, word(2984)),
    ]
    for k in range(6):
        frames.append((0x48, charge_record(48 + k, (2015, 3, 7 + k), (9, 5),
                                           (2015, 3, 9 + k), (10, 4))))
    for k in range(10):
        frames.append((0x49, use_record((2019 + k, 3, 20), 3 if k >= 5 else 1)))
    frames += [(0x21, device_name), (0x7E, b"TV15A1903150042\xFF\xFF")]
    return frames


def decode_seed(zone, time_choice, bias, frames, controls=None):
    seed = Seed()
    seed.u8(ZONES[zone])
    seed.u8(time_choice)
    seed.u8(BIASES[bias])
    for i, (code, data) in enumerate(frames):
        seed.u8(controls[i] if controls else 0)
        seed.u8(code if code & 0x80 else DECODE_CODES.index(code))
        seed.in_range(len(data), 0, 127)
        seed.bytes(data)
    return seed.data()


def dates_seed(zone, hour_choice, text, packed=0, ymd=(2024, 2, 29)):
    seed = Seed()
    seed.u8(ZONES[zone])
    seed.u8(hour_choice)
    seed.u8(3)  # 2013
    seed.number(packed, 2)
    seed.in_range(ymd[0], 0, 9999)
    seed.in_range(ymd[1], 0, 13)
    seed.in_range(ymd[2], 0, 32)
    seed.bytes(text)
    return seed.data()


def log_seed(extended, device_name, serial, raw_texts, use_dates):
    seed = Seed()
    seed.u8(ZONES["CST-8"])
    seed.u8(3)
    for flag in (0, 1, 0, 0, 1, 0, 0, 1, 0, 0):
        seed.u8(flag)
    for cell in (4150, 4120, 3950, 4010, 4005, 3998, 4100, 4087, 4092, 4079):
        seed.number(cell + 2**31, 4)  # the provider adds the type's minimum
    seed.u8(1 if extended else 0)
    for text in (b"40591", b"-1250", b"132", b"10000", b"7200", b"72.00", b"96.00", b"49",
                 b"25.30", device_name, serial, b"ABCDEFG123", b"2019-03-15 10:20",
                 b"2020-06-01 08:30", b"2020-06-03 10:15"):
        seed.string(text)
    for k in range(10):
        seed.string(use_dates[k] if k < len(use_dates) else b"")
    seed.in_range(len(use_dates), 0, 10)
    seed.in_range(len(raw_texts), 0, 100)
    for text in raw_texts:
        seed.string(text)
    return seed.data()


def write(folder, name, data):
    path = CORPUS / folder
    path.mkdir(parents=True, exist_ok=True)
    (path / f"seed-{name}").write_bytes(data)


def main():
    extended = cycle(b"Tavrin1.5V\x00\x00")
    basic = cycle(b"BQ40Z50")
    write("decode", "extended-cycle-utc8", decode_seed("CST-8", 4, -480, extended))
    write("decode", "basic-cycle-utc", decode_seed("UTC", 3, 0, basic))
    # Repeats fill the raw-text list past 100 and the event times past 17.
    write("decode", "repeated-cycle-new-york",
          decode_seed("America/New_York", 4, 300, extended, [0x30] * len(extended)))
    write("decode", "extreme-bias", decode_seed("Europe/Berlin", 9, -2**31, extended))
    short = [(code, b"\x01" * n) for code in DECODE_CODES for n in (0, 1, 5, 9)]
    write("decode", "short-frames", decode_seed("Australia/Lord_Howe", 0, 60, short))
    # A new reading (reset) and frames arriving while the port is closed.
    write("decode", "reset-and-closed",
          decode_seed("CST-8", 3, -480, extended[:6] * 2,
                      [0, 0, 0x07, 0x08, 0x0F, 0, 0x08, 0, 0, 0x17, 0, 0]))

    for name, zone, hours, text in [
        ("board-date", "CST-8", 0, b"2012-05-17 08:30"),
        ("record-utc", "UTC", 1, b"2015-03-07 09:05"),
        ("invalid-date", "UTC", 1, b"1990-1-1"),
        ("start-value", "Europe/Berlin", 4, b"2000-1-1"),
        ("gap-hour", "Europe/Berlin", 2, b"2021-03-28 02:30:00"),
        ("last-second", "America/New_York", 7, b"9999-12-31 23:59:59"),
        ("date-zero", "UTC", 8, b"1899-12-30 00:00:00"),
        ("battery-code", "UTC", 9, b"JJAJAJ7890"),
        ("trailing-space", "Australia/Lord_Howe", 10, b"2024-02-29 \t"),
    ]:
        write("dates", name, dates_seed(zone, hours, text, packed_date(2015, 3, 7)))

    cycle_raw = [b"%02X01%02X" % (code, k + 1) for k, (code, _) in enumerate(extended)]
    dates = [b"2019-03-20", b"2019-03-22", b"2019-04-01", b"2019-04-02", b"2019-05-10",
             b"2025-01-04", b"2025-01-05", b"2025-01-06", b"2025-01-07", b"2025-01-08"]
    write("log", "extended", log_seed(True, b"Tavrin1.5V \xB0C\x00junk", b"TV15A1903150042",
                                      cycle_raw, dates))
    write("log", "basic", log_seed(False, b"BQ40Z50", b"", [b"2302000A", b"", b"0D0157"],
                                   dates[:1]))
    write("log", "line-breaks-in-texts",
          log_seed(True, b"Tavrin1.5V\r\nFake: 1", b"S/N\rX", cycle_raw[:3], dates))
    write("log", "hundred-raw-texts",
          log_seed(True, b"Tavrin1.5V", b"\xE9\xE8", [b"AB" * 64] * 100, dates))

    for pack in sorted(PACKS.glob("*.pack")):
        write("pack_files", pack.stem, pack.read_bytes())
    write("pack_files", "duration", b"8h")
    write("csv_import", "export", CSV)
    write("csv_import", "cr-line-ends", CSV.replace(b"\r\n", b"\r"))
    write("workshop", "example", WORKSHOP)
    for k, line in enumerate(COMMAND_LINES):
        write("cli_args", f"readme-{k}", "\0".join(line.split()).encode())
    for name, url, serial, password in [
        ("plain", b"mqtt://127.0.0.1:18931", b"TV15A1903150042", b"secret\n"),
        ("tls-ipv6", b"mqtts://[::1]", b"A/1+#", b"pass word\r\n"),
    ]:
        seed = Seed()
        for text in (url, serial, password, url, b"/etc/ssl/ca.pem", b"bms", b"bms/shop",
                     b"bms-watch-host-0123abcd", b"homeassistant", b"pw"):
            seed.string(text)
        write("mqtt_options", name, seed.data())


if __name__ == "__main__":
    main()
