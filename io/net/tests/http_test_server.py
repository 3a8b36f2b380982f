#!/usr/bin/python3
"""A small HTTP/1.1 server on 127.0.0.1 for the download tests.

Prints its port on the first line of standard output, then serves until its
standard input closes (or 120 seconds pass). Routes:
  /files/NAME          the file NAME from --root, with Content-Length
  /slow/MS/NAME        the same after MS milliseconds
  /short/N             announces N bytes, sends N/2, closes
  /stall/N             announces N bytes, sends N/2, then stays silent
  /chunked/N           N bytes in chunked encoding
  /nolength/N          N bytes without Content-Length, then closes
  /echo                the request as received, byte for byte
  /big/N               announces N bytes and sends none
  anything else        404 Not Found
"""
import argparse
import os
import socket
import sys
import threading
import time


def body_bytes(n):
    return bytes((i * 7 + 3) & 255 for i in range(n))


def handle(conn, root):
    conn.settimeout(30)
    raw = b""
    while b"\n\n" not in raw and b"\r\n\r\n" not in raw:
        piece = conn.recv(4096)
        if not piece:
            return
        raw += piece
        if len(raw) > 65536:
            return
    line = raw.split(b"\n", 1)[0].decode("latin-1").rstrip("\r")
    parts = line.split(" ")
    path = parts[1] if len(parts) > 1 else "/"
    words = path.split("/")[1:]

    def answer(body, extra=b"", length=True):
        head = b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        if length:
            head += b"Content-Length: %d\r\n" % len(body)
        conn.sendall(head + extra + b"\r\n" + body)

    if words[0] == "files" and len(words) == 2:
        name = os.path.join(root, os.path.basename(words[1]))
        if os.path.isfile(name):
            with open(name, "rb") as f:
                answer(f.read())
            return
    elif words[0] == "slow" and len(words) == 3:
        time.sleep(int(words[1]) / 1000.0)
        name = os.path.join(root, os.path.basename(words[2]))
        if os.path.isfile(name):
            with open(name, "rb") as f:
                answer(f.read())
            return
    elif words[0] in ("short", "stall") and len(words) == 2:
        n = int(words[1])
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n + body_bytes(n // 2))
        if words[0] == "stall":
            time.sleep(5)
        return
    elif words[0] == "chunked" and len(words) == 2:
        n = int(words[1])
        data = body_bytes(n)
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     + b"%x\r\n" % n + data + b"\r\n0\r\n\r\n")
        return
    elif words[0] == "nolength" and len(words) == 2:
        answer(body_bytes(int(words[1])), length=False)
        return
    elif words[0] == "echo":
        answer(raw)
        return
    elif words[0] == "trickle" and len(words) == 2:
        n = int(words[1])
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n)
        for byte in body_bytes(n):
            conn.sendall(bytes([byte]))
            time.sleep(0.02)
        return
    elif words[0] == "big" and len(words) == 2:
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % int(words[1]))
        time.sleep(1)
        return
    conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")


def serve_one(conn, root):
    try:
        handle(conn, root)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=".")
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    listener.settimeout(0.2)
    print(listener.getsockname()[1], flush=True)

    stop = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    deadline = time.time() + 120
    while not stop.is_set() and time.time() < deadline:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve_one, args=(conn, args.root), daemon=True).start()


if __name__ == "__main__":
    main()
