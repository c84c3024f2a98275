#!/usr/bin/env python3
"""Writes the byte-vector seeds of fuzz/corpus/fuzz_frame_reader and
fuzz/corpus/fuzz_discovery_answer. Frames and datagrams are laid out here byte by byte
from the protocol's tables, not with the tool's encoders. The ledger and scan cache
seeds are files the tool itself wrote (see fuzz/corpus/README.md)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(cmd, payload=b"", seq=0, ts=0):
    header = struct.pack("<IBBHIH", 0xAA55AA55, 1, cmd, len(payload), ts, seq)
    return header + payload + struct.pack("<H", crc16(header + payload))


def pieces(*lengths_and_pauses):
    """Control bytes for the frame reader target: (length, pause) pairs."""
    out = bytearray()
    for length, pause in lengths_and_pauses:
        if length <= 64:
            c = length - 1
        else:
            assert length % 16 == 0 and length // 16 <= 64
            c = 0x40 | (length // 16 - 1)
        out.append(c | (0x80 if pause else 0))
    return bytes([len(out)]) + bytes(out)


WHOLE = b"\x00"  # no control bytes: the stream arrives in one piece

GET_REQUEST = bytes.fromhex("55AA55AA013000000000000001008DBD")
assert GET_REQUEST == frame(0x30, b"", 1, 0)

RECORD = bytes([10, 10, 10, 100, 10, 10, 10, 1, 255, 255, 255, 0, 10, 10, 10, 255,
                10, 10, 10, 2, 0x02, 0x4B, 0x01, 0x00, 0x00, 0x01]) + \
    struct.pack("<HHHHH", 6000, 6001, 6002, 5000, 5001) + bytes([1, 0])
GET_ANSWER = bytes([1, 0, 0, 0]) + RECORD + b"\x00\x00"  # 44 bytes
PRODUCT_INFO = b"KV-R20-202401-001".ljust(32, b"\0") + b"A-0001".ljust(16, b"\0")


def frame_seeds():
    get_answer = frame(0x30, GET_ANSWER, 1, 0x12345678)
    return {
        "get_request": WHOLE + GET_REQUEST,
        "get_request_header_then_crc": pieces((14, False)) + GET_REQUEST,
        "get_request_pause_before_crc": pieces((14, True)) + GET_REQUEST,
        "get_request_split_header": pieces((10, False)) + GET_REQUEST,
        "get_answer_44": WHOLE + get_answer,
        "get_answer_in_pieces": pieces((14, False), (5, False), (20, False)) + get_answer,
        "get_answer_41": WHOLE + frame(0x30, GET_ANSWER[:41], 2),
        "set_and_save_answers_together": WHOLE + frame(0x31, b"\x00", 2) + frame(0x34, b"\x00", 3),
        "refusals": WHOLE + frame(0x31, b"\x01", 4) + frame(0x47, b"", 5) + frame(0x30, b"\x00", 6),
        "product_info_set": WHOLE + frame(0x47, PRODUCT_INFO, 7),
        "reset_answer_wrong_crc": WHOLE + frame(0x07, b"\x00")[:-2] + b"\x00\x00",
        "wrong_magic_then_frame": WHOLE + b"\x5A" * 14 + GET_REQUEST,
        "junk_13_then_frame": WHOLE + b"\x5A" * 13 + GET_REQUEST,
        "length_65535_then_stops": pieces((64, True)) + struct.pack("<IBBHIH", 0xAA55AA55, 1, 0x30, 0xFFFF, 0, 1)
        + b"\xEE" * 50 + GET_REQUEST,
        "pause_between_frames": pieces((16, True), (16, True)) + GET_REQUEST + GET_REQUEST + GET_REQUEST,
    }


def answer(name=b"KV-LIDAR", model=b"R20", serial=b"SN0001", ip=(10, 10, 10, 100),
           mac=(0x02, 0x4B, 0x01, 0x00, 0x00, 0x01), tcp=6000, udp=5000, fw=(1, 2, 3, 4),
           pn=b"KV-R20-202401-001", length=106, version=1, type_=2, seq=1):
    d = b"RADL" + bytes([version, type_]) + struct.pack("<H", seq)
    d += name.ljust(16, b"\0")[:16] + model.ljust(16, b"\0")[:16] + serial.ljust(16, b"\0")[:16]
    d += bytes(ip) + bytes(mac) + struct.pack("<HH", tcp, udp) + bytes(fw)
    d += pn.ljust(32, b"\0")[:32]
    return d[:length].ljust(length, b"\0")


def discovery_seeds():
    return {
        "request": bytes.fromhex("5241444C01010100"),
        "answer_73": answer(length=73),
        "answer_74": answer(length=74),
        "answer_105": answer(length=105),
        "answer_106": answer(),
        "answer_type_1": answer(type_=1),
        "answer_version_9_seq_500": answer(version=9, seq=500),
        "answer_name_full_16": answer(name=b"ABCDEFGHIJKLMNOP"),
        "answer_name_invalid_utf8": answer(name=b"AB\xffCD"),
        "answer_name_inner_nul": answer(name=b"AB\0CD"),
        "answer_chinese_name": answer(name="激光雷达".encode(), pn="KV-激光-202401-001".encode()),
        "answer_html_name": answer(name=b"<img src=x>", model=b"<b>R20</b>"),
        "answer_cut_utf8_in_pn": answer(pn=("K" * 30 + "激").encode()),
        "answer_4096": answer() + bytes(range(256)) * 15 + b"\x00" * 150,
    }


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("fuzz_frame_reader", frame_seeds())
    write("fuzz_discovery_answer", discovery_seeds())
