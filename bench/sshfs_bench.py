#!/usr/bin/env python3
"""Times the name search over sshfs to this machine, with a delay on the way: a second
rig beside bench/fuse_delay, with a real network file system (SFTP over SSH, its own
caches) instead of a pass-through. It starts its own sshd on a free loopback port with
keys of its own, puts a forwarder between sshfs and that sshd which passes every chunk
of bytes on after a fixed delay in each direction (default 0.5 ms, 1 ms a round trip, as
a LAN), mounts the tree and times `zorvex-cli find --jobs 1` and automatic against GNU
find and bfs over the mount, remounting before each run so that every run asks afresh.
Then it unmounts, stops its sshd and removes its keys. Needs root (or /dev/fuse access),
sshfs and openssh-server (`apt-get install sshfs openssh-server`; not part of
scripts/bootstrap: nothing else needs them).

The delay is the forwarder's, not `tc qdisc ... netem` on the loopback device: that
would delay every loopback connection of the machine, and kernels without the netem
scheduler refuse it.

usage: bench/sshfs_bench.py [--cli build/release/cli/zorvex-cli] [--runs 3] [--delay-us 500]
       [--work /tmp/zorvex-sshfs-bench] [--folders 331 --files 3000]
"""
import argparse
import collections
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "fuse_delay"))
from fuse_bench import compare, name_tools  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Forwarder:
    """Listens on a loopback port and joins each connection to `target`, holding every
    chunk read from either side for `delay` seconds before writing it on (in order, so
    requests still overlap as they would on a network with that latency)."""

    def __init__(self, target, delay):
        self.target, self.delay = target, delay
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        self.closing = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.closing:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            upstream = socket.create_connection(self.target)
            for a, b in ((client, upstream), (upstream, client)):
                a.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.pipe(a, b)

    def pipe(self, source, sink):
        held = collections.deque()
        ready = threading.Condition()

        def read():
            while True:
                try:
                    data = source.recv(1 << 16)
                except OSError:
                    data = b""
                with ready:
                    held.append((time.monotonic() + self.delay, data))
                    ready.notify()
                if not data:
                    return

        def write():
            while True:
                with ready:
                    while not held:
                        ready.wait()
                    due, data = held.popleft()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                if not data:
                    try:
                        sink.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    return
                try:
                    sink.sendall(data)
                except OSError:
                    return

        threading.Thread(target=read, daemon=True).start()
        threading.Thread(target=write, daemon=True).start()

    def close(self):
        self.closing = True
        self.server.close()


class Rig:
    """sshd on its own port and keys, the forwarder, and sshfs of `tree` on `mountpoint`."""

    def __init__(self, work, tree, mountpoint, delay):
        self.work, self.tree, self.mountpoint, self.delay = work, tree, mountpoint, delay
        self.sshd = None
        self.forwarder = None

    def __enter__(self):
        keys = os.path.join(self.work, "keys")
        shutil.rmtree(keys, ignore_errors=True)
        os.makedirs(keys, mode=0o700)
        for name in ("host", "client"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(keys, name)],
                           check=True)
        shutil.copy(os.path.join(keys, "client.pub"), os.path.join(keys, "authorized_keys"))
        port = free_port()
        config = os.path.join(keys, "sshd_config")
        with open(config, "w") as f:
            f.write(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {keys}/host\n"
                    f"AuthorizedKeysFile {keys}/authorized_keys\nPidFile {keys}/sshd.pid\n"
                    "PermitRootLogin prohibit-password\nPasswordAuthentication no\nUsePAM no\n"
                    "StrictModes no\nSubsystem sftp internal-sftp\n")
        os.makedirs("/run/sshd", exist_ok=True)  # sshd's privilege separation folder
        self.sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config], stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        self.forwarder = Forwarder(("127.0.0.1", port), self.delay)
        self.options = ["-p", str(self.forwarder.port), "-o", f"IdentityFile={keys}/client",
                        "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                        "-o", "LogLevel=ERROR", "-o", "BatchMode=yes"]
        os.makedirs(self.mountpoint, exist_ok=True)
        self.mount()
        return self

    def mount(self):
        subprocess.run(["sshfs", f"root@127.0.0.1:{self.tree}", self.mountpoint] + self.options, check=True)

    def remount(self):
        # A fresh mount forgets what sshfs and the kernel cached of the last run.
        subprocess.run(["fusermount3", "-u", self.mountpoint], check=True)
        self.mount()

    def __exit__(self, *exc):
        subprocess.run(["fusermount3", "-u", self.mountpoint], check=False)
        if self.forwarder:
            self.forwarder.close()
        if self.sshd:
            self.sshd.terminate()
            self.sshd.wait()
        shutil.rmtree(os.path.join(self.work, "keys"), ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default=os.path.join(HERE, "..", "build", "release", "cli", "zorvex-cli"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--delay-us", type=int, default=500, help="in each direction")
    ap.add_argument("--work", default="/tmp/zorvex-sshfs-bench")
    ap.add_argument("--folders", type=int, default=331)
    ap.add_argument("--files", type=int, default=3000)
    args = ap.parse_args()
    for tool in ("sshfs", "/usr/sbin/sshd", "ssh-keygen", "fusermount3"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: apt-get install sshfs openssh-server fuse3")
    cli = os.path.abspath(args.cli)
    tree = os.path.join(args.work, f"tree-{args.files}")
    subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), tree, "--folders", str(args.folders),
                    "--files", str(args.files)], check=True)
    mp3 = int(open(os.path.join(tree, ".manifest")).read().split()[2].split("=")[1])
    mountpoint = os.path.join(args.work, "mnt")
    tools = name_tools(cli, mountpoint)
    with Rig(args.work, tree, mountpoint, args.delay_us / 1e6) as rig:
        compare(f"name search over sshfs, {args.folders} folders, {args.files} files ({mp3} *.mp3), "
                f"{args.delay_us} us each way", tools, mp3, args.runs, "GNU find", rig.remount)


if __name__ == "__main__":
    main()
