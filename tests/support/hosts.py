"""Hosts of a test: Linux network namespaces on one bridge, each a machine of its own to what runs in it.

The bridge has a namespace of its own too, so nothing is added to the machine's
namespace, and the hosts' addresses lead nowhere else. Every namespace a run
makes is named PREFIX-<pid>-<start time> after the process that made it; a run
first sweeps away those of processes that are gone (a run killed before its
clean-up), with whatever still runs in them, and leaves none of its own behind
(Hosts is a context manager).

    with Hosts(["scheduler", "worker1", "client"], log_dir) as hosts:
        hosts.start("scheduler", [sys.executable, "-m", "distributed.cli.dask_scheduler",
                                  "--host", hosts.address("scheduler")])
        hosts.cut("worker1")   # its link drops every frame until hosts.heal("worker1")

Needs root and iproute2's ip; cut() and heal() also need nftables' nft.
`python -m tests.support.hosts` sweeps what dead runs left.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import time
from collections.abc import Sequence
from pathlib import Path

PREFIX = "mvhost"
SUBNET = "10.231.7"  # reachable only from the namespaces made here
COMMAND_SECONDS = 30


def ip(*args: str, check: bool = True) -> subprocess.CompletedProcess[str]:
    return subprocess.run(["ip", *args], capture_output=True, text=True, check=check, timeout=COMMAND_SECONDS)


def start_time(pid: int) -> str | None:
    """The start time of a process in clock ticks since boot, which tells it from a later one of the same pid."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return stat.rsplit(")", 1)[1].split()[19]


def owner_tag(pid: int) -> str:
    return f"{PREFIX}-{pid}-{start_time(pid)}"


def namespaces() -> list[str]:
    return [line.split()[0] for line in ip("netns", "list").stdout.splitlines() if line.strip()]


def remove_namespace(name: str) -> None:
    """Ends every process left in a namespace of ours, by its id, and deletes the namespace."""
    pids = ip("netns", "pids", name, check=False).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except ProcessLookupError:
            pass
    ip("netns", "delete", name, check=False)


def sweep() -> list[str]:
    """Deletes the namespaces of this prefix whose maker is no longer running; returns their names."""
    swept = []
    for name in namespaces():
        parts = name.split("-")
        if len(parts) < 4 or parts[0] != PREFIX or not parts[1].isdigit():
            continue
        if owner_tag(int(parts[1])) != "-".join(parts[:3]):
            remove_namespace(name)
            swept.append(name)
    return swept


def unavailable(cut: bool = False) -> str | None:
    """Why namespaces (and with `cut`, cuts of their links) cannot be made here, or None."""
    if os.geteuid() != 0:
        return "making network namespaces needs root"
    if shutil.which("ip") is None:
        return "making network namespaces needs iproute2's ip (apt-get install iproute2)"
    if cut and shutil.which("nft") is None:
        return "cutting a host's link needs nftables' nft (apt-get install nftables)"
    probe = f"{owner_tag(os.getpid())}-probe"
    made = ip("netns", "add", probe, check=False)
    if made.returncode:
        return f"ip netns add fails here: {made.stderr.strip()}"
    ip("netns", "delete", probe, check=False)
    return None


class Hosts:
    """Namespaces named after `names`, each with loopback and one address on a shared bridge."""

    def __init__(self, names: Sequence[str], log_dir: Path):
        self.tag = owner_tag(os.getpid()) + f"-{time.monotonic_ns() % 10**6}"
        self.names = list(names)
        self.log_dir = log_dir
        self.processes: list[subprocess.Popen[bytes]] = []
        self.made: list[str] = []

    def namespace(self, name: str) -> str:
        return f"{self.tag}-{name}"

    def address(self, name: str) -> str:
        return f"{SUBNET}.{self.names.index(name) + 1}"

    def __enter__(self) -> Hosts:
        sweep()
        try:
            self._make()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _add(self, name: str) -> str:
        namespace = self.namespace(name)
        ip("netns", "add", namespace)
        self.made.append(namespace)
        ip("-n", namespace, "link", "set", "lo", "up")
        return namespace

    def _make(self) -> None:
        bridge = self._add("bridge")
        ip("-n", bridge, "link", "add", "br0", "type", "bridge")
        ip("-n", bridge, "link", "set", "br0", "up")
        for i, name in enumerate(self.names):
            host = self._add(name)
            ip("-n", bridge, "link", "add", f"port{i}", "type", "veth", "peer", "name", "eth0", "netns", host)
            ip("-n", bridge, "link", "set", f"port{i}", "master", "br0", "up")
            ip("-n", host, "addr", "add", f"{self.address(name)}/24", "dev", "eth0")
            ip("-n", host, "link", "set", "eth0", "up")

    def start(self, name: str, argv: Sequence[str], log: str | None = None,
              env: dict[str, str] | None = None) -> subprocess.Popen[bytes]:
        """Runs argv on a host, in a process group of its own, output to log_dir/<log or name>.log."""
        with open(self.log_dir / f"{log or name}.log", "ab") as out:
            process = subprocess.Popen(["ip", "netns", "exec", self.namespace(name), *argv], stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.STDOUT, start_new_session=True, env=env)
        self.processes.append(process)
        return process

    def _port(self, name: str) -> str:
        return f"port{self.names.index(name)}"

    def cut(self, name: str) -> None:
        """The bridge drops every frame to and from the host, as a pulled cable would, until heal()."""
        port = self._port(name)
        rules = (f"table bridge cut_{port} {{\n chain forward {{\n  type filter hook forward priority 0; "
                 f"policy accept;\n  iifname \"{port}\" drop\n  oifname \"{port}\" drop\n }}\n}}\n")
        subprocess.run(["ip", "netns", "exec", self.namespace("bridge"), "nft", "-f", "-"], input=rules, text=True,
                       check=True, capture_output=True, timeout=COMMAND_SECONDS)

    def heal(self, name: str) -> None:
        subprocess.run(["ip", "netns", "exec", self.namespace("bridge"), "nft", "delete", "table", "bridge",
                        f"cut_{self._port(name)}"], check=True, capture_output=True, timeout=COMMAND_SECONDS)

    def close(self) -> None:
        """Ends every process started here (its whole group) and deletes every namespace made."""
        for process in self.processes:
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for process in self.processes:
            try:
                process.wait(timeout=COMMAND_SECONDS)
            except subprocess.TimeoutExpired:
                pass
        for namespace in self.made:
            remove_namespace(namespace)
        self.made.clear()


if __name__ == "__main__":
    for swept in sweep():
        print("deleted", swept)
