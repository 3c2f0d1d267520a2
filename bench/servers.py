"""Helpers that the benchmark scripts share: free ports on 127.0.0.1, waiting
for a server to listen, stopping it, and small C programs built for a run."""
import os
import signal
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError("server ended early")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not come up on port %d" % port)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def c_program(folder, name, source, *flags):
    """Builds `source` (C) into folder/name with gcc -O2 and `flags`; gives its path."""
    path = os.path.join(folder, name)
    with open(path + ".c", "w") as f:
        f.write(source)
    subprocess.run(["gcc", "-O2", "-o", path, path + ".c", *flags], check=True)
    return path
