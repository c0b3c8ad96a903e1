#!/usr/bin/env python3
"""A stand-in for a network printer in the printer application's test.

  appsocket_listener.py listen PORT DIR [--throttle]
      Takes AppSocket connections on 127.0.0.1:PORT one at a time, as a
      printer does, and stores each one as DIR/conn-NNNN.prn (written as it
      arrives). --throttle reads slowly, so a job is still arriving when the
      test stops the listener.

  appsocket_listener.py split DIR OUTDIR
      Cuts every stored connection into printer jobs at their job openings,
      writes each as OUTDIR/NNNN.prn and prints one line per job: file,
      job name, connection.
"""
import os
import re
import socket
import sys
import time

JOB_OPENING = re.compile(rb'\x1b\x01@EJL \r?\n@EJL SJ ID="([^"]*)"')


def listen(port, folder, throttle):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(1)
    existing = [n for n in os.listdir(folder) if n.startswith("conn-")]
    count = len(existing)
    while True:
        conn, _ = server.accept()
        count += 1
        with conn, open(os.path.join(folder, "conn-%04d.prn" % count), "wb", buffering=0) as out:
            while True:
                data = conn.recv(65536 if throttle else 1 << 20)
                if not data:
                    break
                out.write(data)
                if throttle:
                    time.sleep(0.01)


def split(folder, outdir):
    count = 0
    for name in sorted(os.listdir(folder)):
        if not name.startswith("conn-"):
            continue
        data = open(os.path.join(folder, name), "rb").read()
        starts = [m.start() for m in JOB_OPENING.finditer(data)]
        for i, start in enumerate(starts):
            end = starts[i + 1] if i + 1 < len(starts) else len(data)
            job = JOB_OPENING.match(data, start).group(1).decode("latin-1")
            count += 1
            path = os.path.join(outdir, "%04d.prn" % count)
            with open(path, "wb") as out:
                out.write(data[start:end])
            print(path, job, name)


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "listen":
        listen(int(sys.argv[2]), sys.argv[3], "--throttle" in sys.argv[4:])
    elif len(sys.argv) == 4 and sys.argv[1] == "split":
        split(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
