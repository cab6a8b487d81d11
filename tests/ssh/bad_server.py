#!/usr/bin/python3
"""An SSH server that goes wrong on purpose, for one connection on
127.0.0.1:PORT of the test's own network namespace:

  stall-in-kex         sends its version line, reads the client's version
                       and key exchange offer, then stays silent and open
  close-after-banner   sends its version line, reads the client's, ends its
                       side of the connection
  banner-10mb          sends 10 MB of one version line that never ends
  lines-before-version sends 10 MB of short lines, none of them a version
                       line (which a client must skip, any number of them)

Prints "ready" once it listens, then serves the one connection until the
client goes away (or 120 s pass, so a test that fails never leaves it).

  bad_server.py MODE PORT
"""
import socket
import sys

mode, port = sys.argv[1], int(sys.argv[2])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(1)
listener.settimeout(120)
print("ready", flush=True)
conn, _ = listener.accept()
conn.settimeout(120)


def read_until_gone():
    """Reads and drops what the client sends until it closes."""
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


try:
    if mode == "stall-in-kex":
        conn.sendall(b"SSH-2.0-Stall_1.0\r\n")
        read_until_gone()
    elif mode == "close-after-banner":
        conn.sendall(b"SSH-2.0-Closer_1.0\r\n")
        conn.recv(256)
        # A close with the client's bytes unread would be a reset, not the
        # orderly close this case is about: end our side, drain theirs.
        conn.shutdown(socket.SHUT_WR)
        read_until_gone()
    elif mode == "banner-10mb":
        chunk = b"SSH-2.0-" + b"x" * 65528
        for _ in range(160):  # 10 MiB and more, no line end
            conn.sendall(chunk)
        read_until_gone()
    elif mode == "lines-before-version":
        chunk = b"not yet\r\n" * 6554
        for _ in range(160):  # 10 MiB and more, no version line
            conn.sendall(chunk)
        read_until_gone()
    else:
        sys.exit("unknown mode " + mode)
except OSError:
    pass  # the client gave up first, as it should
