#!/usr/bin/env python3
"""Runs every command the README shows and checks that it works as shown.

`$ orvik-ras ...` lines run in one scratch folder, in README order (later examples use the files
earlier ones wrote), with the built tool first on PATH; each must exit 0, and every output line
the README shows under it must appear in what it printed, in order ("..." in a shown line stands
for anything, and so do decimals such as timings, and the mapping address of the image; a
shown "[exit N]" line means the command exits with N). What a command prints to stderr counts
after its stdout. The scratch folder holds a copy of platforms/, and /tmp/ in a command means the
scratch folder. A pipeline with orvik-ras in it (`grep ... | orvik-ras ...`) runs as well, unless
part of it is left out ("..."); `$ cat NAME` of a file the folder does not hold writes the lines
shown under it into NAME, so a later pipeline reads the file the README shows. Lines
that run another program than orvik-ras (cp, chromium) are run only when they are part of a
chain that starts with orvik-ras; `make TARGET` lines must name a target of the Makefile
(checked with make -n). Usage: readme_commands.py SOURCE_DIR TOOL"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

source, tool = sys.argv[1], os.path.abspath(sys.argv[2])
readme = open(os.path.join(source, "README.md")).read().splitlines()
failures = []


def blocks(lines):
    """The fenced code blocks of the README: (first line number, lines)."""
    inside, start, body = False, 0, []
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            if inside:
                yield start, body
            inside, start, body = not inside, number + 1, []
        elif inside:
            body.append(line)


def pattern(shown):
    """A regular expression for one shown output line."""
    parts = re.split(r"(\.\.\.|\d+\.\d+|0x[0-9A-F]{16})", shown.strip())
    regex = ""
    for i, part in enumerate(parts):
        regex += ".*" if i % 2 == 1 else re.escape(part)
    return re.compile(regex)


scratch = tempfile.mkdtemp(prefix="orvik-readme-")
try:
    bin_dir = os.path.join(scratch, "bin")
    os.mkdir(bin_dir)
    os.symlink(tool, os.path.join(bin_dir, "orvik-ras"))
    work = os.path.join(scratch, "work")
    os.mkdir(work)
    shutil.copytree(os.path.join(source, "platforms"), os.path.join(work, "platforms"))
    environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
    ran = 0
    for start, body in blocks(readme):
        commands = [(i, line) for i, line in enumerate(body) if line.startswith("$ ")]
        for k, (i, line) in enumerate(commands):
            command = line[2:]
            end = commands[k + 1][0] if k + 1 < len(commands) else len(body)
            shown = [s for s in body[i + 1:end] if s.strip() and s.strip() != "..."]
            where = f"README.md:{start + i}: {command}"
            shown_file = re.fullmatch(r"cat ([\w.-]+)", command)
            if shown_file and not os.path.exists(os.path.join(work, shown_file.group(1))):
                with open(os.path.join(work, shown_file.group(1)), "w") as f:
                    f.write("".join(x + "\n" for x in body[i + 1:end]))
                continue
            in_pipeline = any(p.strip().startswith("orvik-ras ") for p in command.split("|"))
            if not command.startswith("orvik-ras ") and not (in_pipeline and "..." not in command):
                continue
            command = command.replace("/tmp/", scratch + "/")
            run = subprocess.run(["bash", "-c", command], cwd=work, env=environment, capture_output=True, text=True)
            ran += 1
            # A shown "[exit N]" line gives another status than 0.
            statuses = [int(m.group(1)) for m in (re.fullmatch(r"\[exit (\d+)\]", x.strip()) for x in shown) if m]
            shown = [x for x in shown if not re.fullmatch(r"\[exit \d+\]", x.strip())]
            expected_status = statuses[0] if statuses else 0
            if run.returncode != expected_status:
                failures.append(f"{where}: exit {run.returncode}\n{run.stdout}{run.stderr}")
                continue
            printed = run.stdout.splitlines() + run.stderr.splitlines()
            at = 0
            for expected in shown:
                regex = pattern(expected)
                while at < len(printed) and not regex.fullmatch(printed[at].strip()):
                    at += 1
                if at == len(printed):
                    failures.append(f"{where}: does not print\n  {expected}\n--- it printed:\n{run.stdout}")
                    break
                at += 1
        for line in body:
            target = re.match(r"make( [a-z]+)?( [A-Z]+=\S+)?\s*(#.*)?$", line)
            if not target:
                continue
            words = line.split("#")[0].split()
            check = subprocess.run(["make", "-n", "-C", source] + words[1:], capture_output=True, text=True)
            ran += 1
            if check.returncode != 0:
                failures.append(f"README.md: {line.strip()}: not a target of the Makefile\n{check.stderr}")
    for failure in failures:
        print(failure)
    print(f"{ran} README commands: " + ("FAILED" if failures else "ok"))
finally:
    shutil.rmtree(scratch)
sys.exit(1 if failures else 0)
