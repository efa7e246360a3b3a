#!/usr/bin/env python3
"""A gateway that misbehaves, for the tests: listens on 127.0.0.1:PORT and
treats every connection as MODE says, until it is killed.

  fast       random bytes as fast as the socket takes them, for ever
  flood      Telnet: agrees to COM-PORT-OPTION, then line data (IAC doubled)
             as fast as the socket takes it, for ever
  slow       one random byte every 20 ms, for ever
  unclosed   Telnet: agrees to COM-PORT-OPTION, then opens a subnegotiation
             and sends data into it without end, never IAC SE
  storm      Telnet: negotiations, subnegotiations, NOPs and doubled IACs at
             random, cut into segments at random points, for ever
  close      closes each connection right after accepting it
"""
import os
import random
import socket
import sys
import threading
import time

IAC, SB, SE, WILL, WONT, DO, DONT, NOP = 255, 250, 240, 251, 252, 253, 254, 241
COM_PORT = 44


def drain(conn):
    # What the client sends is read and dropped, so that its writes never
    # block on a full window.
    conn.setblocking(False)
    try:
        while conn.recv(65536):
            pass
    except (BlockingIOError, InterruptedError):
        pass
    finally:
        conn.setblocking(True)


def storm_piece(rng):
    kind = rng.randrange(6)
    if kind == 0:
        return bytes([IAC, rng.choice([WILL, WONT, DO, DONT]), rng.randrange(256)])
    if kind == 1:
        body = bytes(rng.randrange(256) for _ in range(rng.randrange(8)))
        body = body.replace(b"\xff", b"\xff\xff")
        return bytes([IAC, SB, rng.choice([COM_PORT, rng.randrange(256)])]) + body + bytes([IAC, SE])
    if kind == 2:
        return bytes([IAC, NOP])
    if kind == 3:
        return bytes([IAC, IAC])
    if kind == 4:
        return bytes([IAC, SB, COM_PORT, 101, IAC, DO, 1])  # broken by another command
    return bytes(rng.randrange(255) for _ in range(rng.randrange(1, 6)))


def serve(conn, mode):
    rng = random.Random()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        if mode == "close":
            return
        if mode in ("unclosed", "storm", "flood"):
            conn.sendall(bytes([IAC, DO, COM_PORT, IAC, WILL, 0, IAC, DO, 0]))
        if mode == "unclosed":
            conn.sendall(bytes([IAC, SB, COM_PORT, 101]))
        while True:
            drain(conn)
            if mode == "fast":
                conn.sendall(os.urandom(65536))
            elif mode == "flood":
                conn.sendall(os.urandom(65536).replace(b"\xff", b"\xff\xff"))
            elif mode == "slow":
                conn.sendall(bytes([rng.randrange(256)]))
                time.sleep(0.02)
            elif mode == "unclosed":
                conn.sendall(bytes([0x41]) * 4096)
                time.sleep(0.001)
            elif mode == "storm":
                stream = b"".join(storm_piece(rng) for _ in range(200))
                at = 0
                while at < len(stream):
                    cut = rng.randrange(1, 40)
                    conn.sendall(stream[at:at + cut])
                    at += cut
                time.sleep(0.001)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
