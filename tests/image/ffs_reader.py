"""An independent reader of orvik-ras.ffs: each field of the firmware file checked against the
PI firmware-file layout, written apart from the tool that packs it. Then the same reader must
refuse copies broken one field at a time, so each check is seen to bite.
Usage: ffs_reader.py FILE.ffs IMAGE.efi PUBLIC_HEADER"""
import re
import struct
import sys
import uuid

FILE_TYPE_SMM = 0x0A
ATTRIB_CHECKSUM, ATTRIB_LARGE, ATTRIB_ALIGNMENT = 0x40, 0x01, 0x38
STATE_BITS = 0x07  # header construction, header valid, data valid
SECTION_PE32, SECTION_UI, SECTION_SMM_DEPEX = 0x10, 0x15, 0x1C
PUSH, AND, END = 0x02, 0x03, 0x08
# The protocols the driver's entry point locates and fails without.
REQUIRED = {
    uuid.UUID("F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191"),  # SMM base 2
    uuid.UUID("C2702B74-800C-4131-8746-8FB5B89CE4AC"),  # SMM access 2
    uuid.UUID("5A3C8E10-7B2D-4C61-9E4F-0D8A6B1C2E37"),  # platform configuration data
    uuid.UUID("0067835F-9A50-433A-8CBB-852078197814"),  # CSR access
    uuid.UUID("18A3C6DC-5EEA-48C8-A1C1-B53389F98999"),  # SMM software-SMI dispatch 2
}


class Bad(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Bad(what)


def header_guid(header_text, name):
    m = re.search(r"#define " + name + r" \\\s*\{(0x[0-9A-Fa-f]+), (0x[0-9A-Fa-f]+), (0x[0-9A-Fa-f]+), \{([^}]*)\}\}",
                  header_text)
    check(m, f"{name} in the public header")
    tail = bytes(int(x, 16) for x in m.group(4).split(","))
    return uuid.UUID(bytes_le=struct.pack("<IHH", int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16)) + tail)


def read(ffs, image, file_guid):
    check(len(ffs) >= 24, "a 24-byte file header")
    name = uuid.UUID(bytes_le=ffs[:16])
    check(name == file_guid, f"file name {name} is the driver's file GUID {file_guid}")
    header_sum, file_sum, ftype, attributes = ffs[16], ffs[17], ffs[18], ffs[19]
    size = ffs[20] | ffs[21] << 8 | ffs[22] << 16
    state = ffs[23]
    check(ftype == FILE_TYPE_SMM, f"file type {ftype:#x} is SMM (0x0A)")
    check(not attributes & ATTRIB_LARGE, "no large-file header")
    check((attributes & ~(ATTRIB_CHECKSUM | ATTRIB_ALIGNMENT)) == 0, f"attributes {attributes:#x}: only known bits")
    check(size == len(ffs), f"size {size} is the file's length {len(ffs)}")
    # State as a volume with erase polarity 1 holds it: the reached bits cleared, the rest set.
    check(state == (~STATE_BITS) & 0xFF, f"state {state:#x}: header and data valid")
    zeroed = bytearray(ffs[:24])
    zeroed[17] = zeroed[23] = 0
    check(sum(zeroed) & 0xFF == 0, "header checksum sums the header to zero")
    data = ffs[24:]
    if attributes & ATTRIB_CHECKSUM:
        check((sum(data) + file_sum) & 0xFF == 0, "data checksum")
    else:
        check(file_sum == 0xAA, "fixed data checksum 0xAA")
    alignment = (1, 16, 128, 512, 1024, 4096, 32768, 65536)[(attributes & ATTRIB_ALIGNMENT) >> 3]
    check((24 % alignment) == 0 or alignment == 1, "file data alignment")

    sections, at = {}, 0
    while at < len(data):
        check(at % 4 == 0, f"section at data offset {at} is 4-byte aligned")
        check(len(data) - at >= 4, "a whole section header")
        ssize = data[at] | data[at + 1] << 8 | data[at + 2] << 16
        stype = data[at + 3]
        check(4 <= ssize <= len(data) - at and ssize != 0xFFFFFF, f"section size {ssize} fits the file")
        check(stype not in sections, f"one section of type {stype:#x}")
        sections[stype] = data[at + 4:at + ssize]
        at += ssize
        if at < len(data):
            pad = (-at) % 4
            check(data[at:at + pad] == bytes(pad), "zero padding between sections")
            at += pad
    check(set(sections) == {SECTION_PE32, SECTION_UI, SECTION_SMM_DEPEX}, f"sections {sorted(sections)}")

    check(sections[SECTION_PE32] == image, "the PE32 section holds the image byte for byte")
    check(image[:2] == b"MZ", "the image starts MZ")

    ui = sections[SECTION_UI]
    check(len(ui) % 2 == 0 and ui.endswith(b"\0\0"), "user-interface name: NUL-terminated UCS-2")
    check(ui[:-2].decode("utf-16-le") == "OrvikRasSmm", "user-interface name")

    depex, i, stack, pushed = sections[SECTION_SMM_DEPEX], 0, [], set()
    while True:
        check(i < len(depex), "the dependency expression ends with END")
        op = depex[i]
        i += 1
        if op == PUSH:
            check(len(depex) - i >= 16, "PUSH carries a GUID")
            g = uuid.UUID(bytes_le=depex[i:i + 16])
            i += 16
            pushed.add(g)
            stack.append(g in REQUIRED)
        elif op == AND:
            check(len(stack) >= 2, "AND takes two operands")
            stack.append(stack.pop() & stack.pop())
        elif op == END:
            break
        else:
            raise Bad(f"opcode {op:#x}: the expression is PUSH, AND and END only")
    check(i == len(depex), "nothing after END")
    check(len(stack) == 1 and stack[0], "the expression leaves one value: all protocols required")
    check(pushed == REQUIRED, f"the expression names exactly the required protocols: {sorted(map(str, pushed))}")
    return name, sections


def main():
    ffs = open(sys.argv[1], "rb").read()
    image = open(sys.argv[2], "rb").read()
    file_guid = header_guid(open(sys.argv[3]).read(), "ORVIK_RAS_FILE_GUID")
    read(ffs, image, file_guid)

    def patched(offset, value, resum=True):
        """A copy with one byte changed; with Resum both checksums are made right again, so only
        the field's own check can refuse it."""
        b = bytearray(ffs)
        b[offset] = value(b[offset])
        if resum:
            b[16] = b[17] = 0
            b[17] = -sum(b[24:]) & 0xFF
            state, b[23] = b[23], 0
            b[16] = -(sum(b[:24]) - b[17]) & 0xFF
            b[23] = state
        return bytes(b)

    broken = {
        "header checksum": patched(16, lambda v: (v + 1) & 0xFF, resum=False),
        "data checksum": patched(17, lambda v: (v + 1) & 0xFF, resum=False),
        "data byte": patched(len(ffs) - 3, lambda v: v ^ 0x40, resum=False),
        "file type": patched(18, lambda v: 0x07),
        "size": patched(20, lambda v: (v + 4) & 0xFF),
        "state": patched(23, lambda v: v ^ 0x02),
        "name": patched(0, lambda v: v ^ 0x80),
        "depex opcode": patched(24 + 4 + 17 + 16, lambda v: 0x04),
        "depex protocol": patched(24 + 4 + 1 + 5, lambda v: v ^ 0x10),
        "user-interface name": patched(len(ffs) - 6, lambda v: v ^ 0x20),
        "image byte": patched(24 + 96 + 4 + 200, lambda v: v ^ 0x01),
    }
    read(patched(18, lambda v: v), image, file_guid)  # re-summing alone changes nothing
    for what, copy in broken.items():
        try:
            read(copy, image, file_guid)
        except Bad as e:
            print(f"  broken {what}: {e}")
            continue
        raise SystemExit(f"the reader took a copy with a broken {what}")
    print(f"{sys.argv[1]}: every field as laid out; {len(broken)} broken copies refused")


if __name__ == "__main__":
    try:
        main()
    except Bad as e:
        raise SystemExit(f"{sys.argv[1]}: {e}")
