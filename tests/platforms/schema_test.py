#!/usr/bin/env python3
"""Keeps platforms/platform.schema.json true: every shipped platform, every `platform dump` and
every fuzz seed validates against it, and each document the schema refuses the loader refuses
too (exit 2). Usage: schema_test.py SOURCE_DIR TOOL"""
import copy
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema

source, tool = sys.argv[1], sys.argv[2]
failures = []


def without_comments(text):
    """The JSON text with // and /* */ comments outside strings removed, as the loader reads it."""
    return re.sub(r'"(?:\\.|[^"\\])*"|//[^\n]*|/\*.*?\*/', lambda m: m.group(0) if m.group(0)[0] == '"' else " ",
                  text, flags=re.S)


schema = json.load(open(os.path.join(source, "platforms", "platform.schema.json")))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)


def check(label, document):
    for error in validator.iter_errors(document):
        failures.append(f"{label}: /{'/'.join(map(str, error.absolute_path))}: {error.message[:200]}")


platforms = sorted(f[:-5] for f in os.listdir(os.path.join(source, "platforms"))
                   if f.endswith(".json") and not f.endswith(".schema.json"))
for name in platforms:
    path = os.path.join(source, "platforms", name + ".json")
    check(path, json.loads(without_comments(open(path).read())))
    dump = subprocess.run([tool, "platform", "dump", "--platform", path], capture_output=True, text=True)
    if dump.returncode != 0:
        failures.append(f"platform dump {name}: exit {dump.returncode}: {dump.stderr}")
    else:
        check(f"platform dump {name}", json.loads(dump.stdout))
seeds = os.path.join(source, "fuzz", "corpus", "platform_file")
for seed in sorted(os.listdir(seeds)):
    check(os.path.join(seeds, seed), json.loads(without_comments(open(os.path.join(seeds, seed), errors="replace").read())))

# Documents the schema refuses, each one edit of the default platform; the loader must refuse them.
base = json.load(open(os.path.join(source, "platforms", "default.json")))


def edit(change):
    document = copy.deepcopy(base)
    change(document)
    return document


def node(d):
    return d["nodes"][0]


def channel(d):
    return d["nodes"][0]["channels"][0]


def dimm(d):
    return d["nodes"][0]["channels"][0]["dimms"][0]


refused = {
    "unknown top-level key": lambda d: d.update(nodez=[]),
    "no name": lambda d: d.pop("name"),
    "node 8": lambda d: node(d).update(node=8),
    "unknown DRAM name": lambda d: node(d).update(dramType="DDR9"),
    "unknown controller mode name": lambda d: node(d).update(controllerMode="dual"),
    "rank 8 in the rank list": lambda d: channel(d).update(rankPresentMask=[0, 8]),
    "rank listed twice": lambda d: channel(d).update(rankPresentMask=[1, 1]),
    "five channels": lambda d: node(d)["channels"].extend([copy.deepcopy(channel(d))] * 4),
    "four DIMMs": lambda d: channel(d)["dimms"].extend([copy.deepcopy(dimm(d))] * 2),
    "negative flags": lambda d: node(d).update(rasModeFlags=-1),
    "flags above a byte": lambda d: node(d).update(rasEnableFlags=256),
    "hex text that is not hex": lambda d: node(d).update(rasEnableFlags="0x1G"),
    "row bits 19": lambda d: dimm(d).update(rowBits=19),
    "rankEnabled of three": lambda d: dimm(d).update(rankEnabled=[1, 1, 0]),
    "present DIMM without geometry": lambda d: dimm(d).pop("ranks"),
    "enabled channel without DIMMs": lambda d: channel(d).pop("dimms"),
    "csr channel 4": lambda d: d.update(csrs=[{"node": 0, "channel": 4, "csr": "0x0C024108", "value": 1}]),
    "granularity 96": lambda d: d["layout"]["controllers"][0].update(granularity=96),
    "mailbox install early": lambda d: d["mailbox"].update(install="early"),
    "mailbox entry with an unknown key": lambda d: d["mailbox"]["entries"][0].update(chanel=1),
    "descriptor valid as a number": lambda d: d["mailbox"]["descriptors"][0].update(valid=1),
    "memoryConfig present as a number": lambda d: d.update(memoryConfig={"present": 1}),
    "errors threshold above the counter": lambda d: d.update(errors={"threshold": 0x7FFF}),
    "zero processors": lambda d: d.update(processors=0),
    "fault of an unknown service": lambda d: d.update(faults={"calls": [{"service": "SmmAllocate", "call": 1}]}),
    "fault at call 0": lambda d: d.update(faults={"calls": [{"service": "GetVariable", "call": 0, "status": 1}]}),
    "overflow hold of no write": lambda d: d.update(errors={"overflowHolds": [{"node": 0, "channel": 0, "rank": 0,
                                                                              "writes": 0}]}),
}
with tempfile.TemporaryDirectory() as folder:
    for label, change in refused.items():
        document = edit(change)
        if validator.is_valid(document):
            failures.append(f"schema accepts: {label}")
        path = os.path.join(folder, "refused.json")
        with open(path, "w") as out:
            json.dump(document, out)
        run = subprocess.run([tool, "platform", "dump", "--platform", path], capture_output=True, text=True)
        if run.returncode != 2:
            failures.append(f"loader accepts (exit {run.returncode}): {label}")

    # Names, rank lists, comments and "$schema" are valid for both.
    named = edit(lambda d: (node(d).update(dramType="DDR4", controllerMode="single"),
                            channel(d).update(rankPresentMask=[0, 1, 4, 5]), d.update({"$schema": "platform.schema.json"})))
    check("names and lists", named)
    path = os.path.join(folder, "named.json")
    with open(path, "w") as out:
        out.write("// a comment\n" + json.dumps(named, indent=1).replace('"name"', '/* the name */ "name"', 1))
    run = subprocess.run([tool, "platform", "dump", "--platform", path], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"loader refuses names, lists and comments: {run.stderr}")

for failure in failures:
    print(failure)
print(f"{len(platforms)} platforms, their dumps, {len(os.listdir(seeds))} fuzz seeds, {len(refused)} refused documents: "
      + ("FAILED" if failures else "ok"))
sys.exit(1 if failures else 0)
