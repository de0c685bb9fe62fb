#!/usr/bin/env python3
"""Writes hostile and unusual images for the offline commands' tests.

    hostile_images.py BASE_IMAGE OUT_DIR
    hostile_images.py --split IMAGE NAME SECTORS

BASE_IMAGE is an image of the builder (the demo's KAVRY.ISO). Each image is
OUT_DIR/NAME.iso; large ones are sparse files. The names are those of the
table in offline_images_test.cpp.

With --split, the record of the root's file NAME in IMAGE becomes two, as
other tools record a file of 4 GiB and more: the first flagged "more extents
follow" and holding its first SECTORS sectors, the second the rest.
"""

import os
import struct
import sys

SECTOR = 2048


def both32(value):
    return struct.pack('<I', value) + struct.pack('>I', value)


def both16(value):
    return struct.pack('<H', value) + struct.pack('>H', value)


def dir_record(extent, length, name, directory):
    size = 33 + len(name) + (1 if len(name) % 2 == 0 else 0)
    record = bytes([size, 0]) + both32(extent) + both32(length) + bytes(7) + bytes([2 if directory else 0, 0, 0])
    record += both16(1) + bytes([len(name)]) + name
    return record + bytes(size - len(record))


def path_record(name, extent, parent, big):
    order = '>' if big else '<'
    record = bytes([len(name), 0]) + struct.pack(order + 'I', extent) + struct.pack(order + 'H', parent) + name
    return record + bytes(len(record) % 2)


def records_sectors(records):
    """Directory records packed into sectors: none crosses a sector's end."""
    out = bytearray()
    for record in records:
        if len(out) % SECTOR + len(record) > SECTOR:
            out += bytes(SECTOR - len(out) % SECTOR)
        out += record
    out += bytes(-len(out) % SECTOR)
    return bytes(out)


def make_image(directories):
    """A consistent image of directories only: a list of (name, parent number)
    in path table order, the root first as (b'\\0', 1); parents come first."""
    count = len(directories)
    children = [[] for _ in range(count + 1)]
    for number, (_, parent) in enumerate(directories[1:], start=2):
        children[parent].append(number)
    table_l = b''.join(path_record(name, 0, parent, False) for name, parent in directories)
    table_sectors = -(-len(table_l) // SECTOR)
    first = 16 + 2 + 2 * table_sectors
    # Directory lengths first, then their places.
    lengths = []
    for number in range(1, count + 1):
        records = [dir_record(0, 0, b'\0', True), dir_record(0, 0, b'\1', True)]
        records += [dir_record(0, 0, directories[c - 1][0], True) for c in children[number]]
        lengths.append(len(records_sectors(records)))
    extents = []
    at = first
    for length in lengths:
        extents.append(at)
        at += length // SECTOR
    total = at
    image = bytearray(total * SECTOR)
    for number in range(1, count + 1):
        parent = directories[number - 1][1]
        records = [dir_record(extents[number - 1], lengths[number - 1], b'\0', True),
                   dir_record(extents[parent - 1], lengths[parent - 1], b'\1', True)]
        records += [dir_record(extents[c - 1], lengths[c - 1], directories[c - 1][0], True) for c in children[number]]
        data = records_sectors(records)
        image[extents[number - 1] * SECTOR:extents[number - 1] * SECTOR + len(data)] = data
    for big, sector in ((False, 18), (True, 18 + table_sectors)):
        table = b''.join(path_record(name, extents[n], parent, big) for n, (name, parent) in enumerate(directories))
        image[sector * SECTOR:sector * SECTOR + len(table)] = table
    pvd = bytearray(SECTOR)
    pvd[0:7] = b'\x01CD001\x01'
    pvd[40:46] = b'HOSTIL'
    pvd[80:88] = both32(total)
    pvd[120:124] = both16(1)
    pvd[124:128] = both16(1)
    pvd[128:132] = both16(SECTOR)
    pvd[132:140] = both32(len(table_l))
    pvd[140:144] = struct.pack('<I', 18)
    pvd[148:152] = struct.pack('>I', 18 + table_sectors)
    pvd[156:190] = dir_record(extents[0], lengths[0], b'\0', True)
    pvd[881] = 1
    image[16 * SECTOR:17 * SECTOR] = pvd
    image[17 * SECTOR:17 * SECTOR + 7] = b'\xffCD001\x01'
    return image


def pvd_fields(image):
    pvd = 16 * SECTOR
    return {
        'table_size': struct.unpack_from('<I', image, pvd + 132)[0],
        'l_table': struct.unpack_from('<I', image, pvd + 140)[0],
        'm_table': struct.unpack_from('>I', image, pvd + 148)[0],
        'root': struct.unpack_from('<I', image, pvd + 156 + 2)[0],
    }


def record_offset(image, directory_sector, name):
    """Where the record named `name` starts in the directory at the sector."""
    p = directory_sector * SECTOR
    end = p + SECTOR
    while p < end and image[p] != 0:
        if image[p + 33:p + 33 + image[p + 32]] == name:
            return p
        p += image[p]
    raise KeyError(name)


def write(out, name, image, size=None):
    path = os.path.join(out, name + '.iso')
    with open(path, 'wb') as f:
        f.write(image)
        if size is not None:
            f.truncate(size)


def split(path, name, sectors):
    image = bytearray(open(path, 'rb').read())
    root = pvd_fields(image)['root']
    at = record_offset(image, root, name)
    length = image[at]
    record = bytes(image[at:at + length])
    extent = struct.unpack_from('<I', record, 2)[0]
    size = struct.unpack_from('<I', record, 10)[0]
    first = bytearray(record)
    first[10:18] = both32(sectors * SECTOR)
    first[25] |= 0x80
    second = bytearray(record)
    second[2:10] = both32(extent + sectors)
    second[10:18] = both32(size - sectors * SECTOR)
    sector_end = (at // SECTOR + 1) * SECTOR
    rest = bytes(image[at + length:sector_end])
    used = len(rest.rstrip(b'\0'))
    assert used + length <= len(rest), 'no room for a second record'
    image[at:sector_end] = bytes(first) + bytes(second) + rest[:len(rest) - length]
    open(path, 'wb').write(image)


def main():
    if sys.argv[1] == '--split':
        split(sys.argv[2], sys.argv[3].encode(), int(sys.argv[4]))
        return
    base = bytearray(open(sys.argv[1], 'rb').read())
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    fields = pvd_fields(base)

    # The first path table record has a zero name length: no directory at all.
    image = bytearray(base)
    image[fields['l_table'] * SECTOR] = 0
    image[fields['m_table'] * SECTOR] = 0
    write(out, 'path-table-without-records', image)

    # The root claims 4 GiB of records, in a sparse file that long.
    image = bytearray(base)
    huge = 0xFFFFF800
    root = fields['root'] * SECTOR
    image[root + 10:root + 18] = both32(huge)
    image[16 * SECTOR + 156 + 10:16 * SECTOR + 156 + 18] = both32(huge)
    write(out, 'directory-of-4-gib', image, fields['root'] * SECTOR + huge + SECTOR)

    # The path table claims 2 GiB.
    image = bytearray(base)
    image[16 * SECTOR + 132:16 * SECTOR + 140] = both32(0x7FFFF000)
    write(out, 'path-table-of-2-gib', image, fields['l_table'] * SECTOR + 0x7FFFF000 + SECTOR)

    # 16000 path table records, each the child of the one before, each
    # pointing at a sector of its own that holds a "." and a "..".
    count = 16000
    table_at = len(base) // SECTOR
    table = path_record(b'\0', fields['root'], 1, False)
    for n in range(2, count + 1):
        table += path_record(b'D', table_at + 100 + n, n - 1, False)
    image = bytearray(base) + bytearray((100 + count + 2) * SECTOR)
    image[table_at * SECTOR:table_at * SECTOR + len(table)] = table
    for n in range(2, count + 1):
        s = (table_at + 100 + n) * SECTOR
        image[s:s + 68] = dir_record(table_at + 100 + n, SECTOR, b'\0', True) + \
            dir_record(table_at + 100 + n - 1, SECTOR, b'\1', True)
    pvd = 16 * SECTOR
    image[pvd + 80:pvd + 88] = both32(len(image) // SECTOR)
    image[pvd + 132:pvd + 140] = both32(len(table))
    image[pvd + 140:pvd + 144] = struct.pack('<I', table_at)
    image[pvd + 148:pvd + 152] = bytes(4)
    write(out, 'path-table-chain-of-16000', image)

    # Consistent and large: 6000 nested directories, and a root of 65534 empty ones.
    write(out, 'nested-6000', make_image([(b'\0', 1)] + [(b'D', n) for n in range(1, 6000)]))
    write(out, 'root-of-65534', make_image([(b'\0', 1)] + [(b'D%05d' % n, 1) for n in range(65534)]))

    # \I386's first sector begins with a zero length byte: it has no "." record.
    image = bytearray(base)
    i386 = struct.unpack_from('<I', image, record_offset(image, fields['root'], b'I386') + 2)[0]
    image[i386 * SECTOR] = 0
    write(out, 'directory-without-dot', image)

    # The boot entry loads 65535 virtual sectors (32 MiB), more than the image holds.
    image = bytearray(base)
    image[15 * SECTOR + 32 + 6:15 * SECTOR + 32 + 8] = struct.pack('<H', 0xFFFF)
    write(out, 'boot-entry-past-the-end', image)

    # A directory of records whose length bytes are 1: nothing can be a record.
    image = bytearray(base)
    image[i386 * SECTOR + 68:i386 * SECTOR + SECTOR] = bytes([1]) * (SECTOR - 68)
    write(out, 'malformed-records', image)

    # A root of more empty files than the reader keeps records: 2^21.
    count = (1 << 21) + 8
    root_at = len(base) // SECTOR
    # All file records are 42 bytes long: 48 fill a sector, the first sector
    # holds "." and ".." and 46.
    template = dir_record(root_at, 0, b'F0000000', False)
    head = dir_record(root_at, 0, b'\0', True) + dir_record(root_at, 0, b'\1', True)
    sectors = []
    n = 0
    while n < count:
        room = 46 if not sectors else 48
        names = range(n, min(n + room, count))
        body = b''.join(template[:33] + b'F%07d' % i + b'\0' for i in names)
        block = (head if not sectors else b'') + body
        sectors.append(block + bytes(SECTOR - len(block)))
        n += len(names)
    data = bytearray(b''.join(sectors))
    length = len(data)
    for at in (0, 34):
        data[at + 10:at + 18] = both32(length)
    image = bytearray(base) + data
    pvd = 16 * SECTOR
    image[pvd + 80:pvd + 88] = both32(len(image) // SECTOR)
    image[pvd + 156 + 2:pvd + 156 + 10] = both32(root_at)
    image[pvd + 156 + 10:pvd + 156 + 18] = both32(length)
    image[fields['l_table'] * SECTOR + 2:fields['l_table'] * SECTOR + 6] = struct.pack('<I', root_at)
    image[fields['m_table'] * SECTOR + 2:fields['m_table'] * SECTOR + 6] = struct.pack('>I', root_at)
    write(out, 'records-past-the-bound', image)

    # The image ends inside the root directory.
    write(out, 'cut-inside-the-root', base[:fields['root'] * SECTOR + 100])


if __name__ == '__main__':
    main()
