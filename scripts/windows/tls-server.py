#!/usr/bin/env python3
"""A TLS server on loopback for the Windows check: serves the certificate and
key given, and prints one line per connection, flushed at once:
  listening <port>
  refused-by-client <reason>     the client broke off the handshake
  request <first line>           the handshake went through and a request came
It stops by itself after the given number of seconds.
usage: tls-server.py CERT KEY SECONDS"""
import socket
import ssl
import sys
import time


def main():
    cert, key, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("listening", listener.getsockname()[1], flush=True)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        listener.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            break
        # Wine's TLS on a loaded machine can take its time over a handshake.
        connection.settimeout(120)
        try:
            with context.wrap_socket(connection, server_side=True) as tls:
                line = tls.recv(4096).split(b"\r\n", 1)[0]
                print("request", line.decode("latin-1"), flush=True)
                tls.sendall(b"HTTP/1.1 500 Internal Server Error\r\n"
                            b"Content-Length: 0\r\nConnection: close\r\n\r\n")
        except ssl.SSLError as error:
            print("refused-by-client", error.reason or error, flush=True)
        except OSError as error:
            print("broken", error, flush=True)


if __name__ == "__main__":
    main()
