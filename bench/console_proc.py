"""The console server's own figures, read from /proc: its memory in KiB, its
peak reset, and its open descriptors. `c` is a running Console."""

import os


def status_kib(c, field):
    """A KiB field of /proc/PID/status (VmRSS, VmHWM); 0 when it is absent."""
    with open("/proc/%d/status" % c.server_pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(c):
    """Sets VmHWM back to the resident size now."""
    with open("/proc/%d/clear_refs" % c.server_pid, "w") as f:
        f.write("5")


def fds(c):
    return len(os.listdir("/proc/%d/fd" % c.server_pid))
