#!/usr/bin/env python3
"""Reads discovery messages written by DiscoveryTest (one JSON object per line: topic,
payload) and checks them the way Home Assistant reads them: every payload parses, each
entity is complete, and each value_template, rendered with Jinja2 against readings with
values, with nulls and with members missing, gives the value or None, never 0."""

import json
import sys

try:
    import jinja2
except ImportError:
    print("python3-jinja2 is needed to render the templates (scripts/setup.sh installs it)")
    sys.exit(1)

PREFIX, DISCOVERY, LEVEL, CLIENT = "bms", "homeassistant", sys.argv[2], "bms-watch-h-01234567"

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


messages = []
with open(sys.argv[1], encoding="utf-8") as lines:
    for line in lines:
        outer = json.loads(line)
        messages.append((outer["topic"], json.loads(outer["payload"])))

expected_sensors = {
    "pack_voltage": ("voltage", "V", "measurement"),
    "current": ("current", "A", "measurement"),
    "power": ("power", "W", "measurement"),
    "state_of_charge": ("battery", "%", "measurement"),
    "state_of_health": (None, "%", "measurement"),
    "temperature": ("temperature", "\u00b0C", "measurement"),
    "cycle_count": (None, None, "total_increasing"),
    "cell_min": ("voltage", "mV", "measurement"),
    "cell_max": ("voltage", "mV", "measurement"),
    "cell_delta": ("voltage", "mV", "measurement"),
}
for cell in range(1, 11):
    expected_sensors["cell_%d" % cell] = ("voltage", "mV", "measurement")
expected_flags = ["temperature_error", "ovpf", "bad_cell", "charge_mosfet_fail",
                  "over_temperature", "under_temperature", "over_voltage", "under_voltage",
                  "over_current_charge", "over_current_discharge"]

found = {}
unique_ids = set()
devices = []
for topic, config in messages:
    parts = topic.split("/")
    check(len(parts) == 5 and parts[0] == DISCOVERY and parts[2] == "bms_" + LEVEL
          and parts[4] == "config", "topic " + topic)
    component, key = parts[1], parts[3]
    found[(component, key)] = config
    check(config.get("unique_id") == "bms_%s_%s" % (LEVEL, key), "unique_id of " + key)
    unique_ids.add(config.get("unique_id"))
    check(config.get("state_topic") == "%s/%s/state" % (PREFIX, LEVEL), "state_topic of " + key)
    check(config.get("availability_mode") == "all", "availability_mode of " + key)
    check(config.get("availability") == [
        {"topic": "%s/%s/availability" % (PREFIX, LEVEL)},
        {"topic": "%s/watch/%s/status" % (PREFIX, CLIENT)}], "availability of " + key)
    check(isinstance(config.get("name"), str) and config["name"], "name of " + key)
    check(config.get("qos") == 1, "qos of " + key)
    devices.append(config.get("device"))

check(len(unique_ids) == len(messages), "unique ids repeat")
check(set(k for c, k in found if c == "sensor") == set(expected_sensors), "sensor keys")
check([k for c, k in found if c == "binary_sensor"] == expected_flags, "binary sensor keys")
for key, (device_class, unit, state_class) in expected_sensors.items():
    config = found.get(("sensor", key), {})
    check(config.get("device_class") == device_class, "device_class of " + key)
    check(config.get("unit_of_measurement") == unit, "unit of " + key)
    check(config.get("state_class") == state_class, "state_class of " + key)
for key in expected_flags:
    check(found.get(("binary_sensor", key), {}).get("device_class") == "problem",
          "device_class of " + key)

# One device for the whole pack, described the same way by every entity.
check(all(d == devices[0] for d in devices), "devices differ")
device = devices[0] or {}
check(device.get("identifiers") == ["bms_" + LEVEL], "device identifiers")
expected_device = json.loads(sys.argv[3])
for field, value in expected_device.items():
    check(device.get(field) == value, "device %s: %r" % (field, device.get(field)))

environment = jinja2.Environment()


def render(key, component, state):
    template = found[(component, key)]["value_template"]
    return environment.from_string(template).render(value_json=state)


full = {
    "packVoltage": 52340, "current": -1500, "stateOfCharge": 87, "stateOfHealth": 96,
    "temperature": 25.5, "cycleCount": 312, "cellMin": 3290, "cellMax": 3341, "cellDelta": 51,
    "cells": [3300, 3310, 3320, 3301, 3290, 3341, 3330, 3333, 3325, 3315],
    "flags": [False, True, False, False, False, False, False, False, False, True],
}
expected_values = {
    "pack_voltage": "52.34", "current": "-1.5", "power": "-78.51", "state_of_charge": "87",
    "state_of_health": "96", "temperature": "25.5", "cycle_count": "312", "cell_min": "3290",
    "cell_max": "3341", "cell_delta": "51",
}
for cell in range(10):
    expected_values["cell_%d" % (cell + 1)] = str(full["cells"][cell])
for key, value in expected_values.items():
    got = render(key, "sensor", full)
    check(got == value, "%s renders %r, not %r" % (key, got, value))
for index, key in enumerate(expected_flags):
    got = render(key, "binary_sensor", full)
    check(got == ("ON" if full["flags"][index] else "OFF"), "%s renders %r" % (key, got))

# Zero is a value, not a missing one.
zero = dict(full, current=0, cells=[0] * 10)
check(render("current", "sensor", zero) == "0.0", "zero current")
check(render("power", "sensor", zero) == "0.0", "zero power")
check(render("cell_1", "sensor", zero) == "0", "zero cell")

nulls = {key: None for key in full}
short = dict(full, cells=[3300, 3310], flags=[True])
unknown_states = {"every member null": nulls, "members missing": {},
                  "not an object": "garbage"}
for what, state in unknown_states.items():
    for key in expected_sensors:
        got = render(key, "sensor", state)
        check(got == "None", "%s with %s renders %r" % (key, what, got))
    for key in expected_flags:
        got = render(key, "binary_sensor", state)
        check(got == "None", "%s with %s renders %r" % (key, what, got))
check(render("power", "sensor", dict(full, current=None)) == "None", "power without current")
check(render("cell_3", "sensor", short) == "None", "a cell past a short array")
check(render("cell_2", "sensor", short) == "3310", "a cell within a short array")
check(render("ovpf", "binary_sensor", short) == "None", "a flag past a short array")
check(render("cell_1", "sensor", dict(full, cells=[None] * 10)) == "None", "a null cell")
check(render("ovpf", "binary_sensor", dict(full, flags=[None] * 10)) == "None", "a null flag")

for failure in failures:
    print("FAILED: " + failure)
print("%d messages, %d failures" % (len(messages), len(failures)))
sys.exit(1 if failures else 0)
