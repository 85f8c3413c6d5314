#!/usr/bin/env python3
"""The rig benchmark's figures, from what a simulated run recorded.

    rig_report.py SESSION RUN [RUN...] [--check] [--markdown]

SESSION holds what lasts the whole simulation:
  releases/NODE.log  the node's host's release log: "<wall ns> <number>"
  probe/NODE.log     every command as delivered in the node's namespace:
                     "<unix s.ns> <payload>" (mosquitto_sub -F '%U %p')
  hub.log            results and statuses as the controller's namespace got
                     them: "<unix s.ns> <topic> <payload>"
  pictures/NODE/     the node's filed pictures (ID.jpg)
Each RUN is one row: RUN/meta.json (its label, mode "at" or "now", the
nodes, the dead and slow ones, when each dead one was cut, the keepalive,
the run's start and end in ns, the broker's figures) and RUN/gather/SHOT/
NODE.jpg, what the controller brought home, and RUN/controller.json, what
each of its `shoot --json` printed (a dead node's missing_ms is when it
was named).

Every namespace shares one clock, so a host's line and the controller's
sent_ms compare exactly. A fire command's T is its at_ms; with --now it is
its sent_ms. The modelled row gives each node a clock offset drawn once
(uniform within +-clock_offset_ms): a node off by o fires at T - o.

--check: status 1 when a node that answers fired a shot twice or not at
all without saying why (late, failed), or a saved picture is not home
verified; the timing is printed, never judged. Python's standard library only.
"""
import argparse
import hashlib
import json
import math
import os
import random
import sys


def percentile(values, fraction):
    """The nearest-rank percentile of a sorted list."""
    if not values:
        return None
    rank = max(1, math.ceil(fraction * len(values)))
    return values[min(rank, len(values)) - 1]


def spread(values):
    """min, median, p99 and max, or None for no value."""
    if not values:
        return None
    values = sorted(values)
    return (values[0], percentile(values, 0.5), percentile(values, 0.99), values[-1])


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def read_releases(path):
    """A host's release log: its wall-clock times in ns, in order."""
    times = []
    for line in read_lines(path):
        fields = line.split()
        if len(fields) == 2 and fields[0].isdigit():
            times.append(int(fields[0]))
    return times


def stamp_ns(text):
    """mosquitto_sub's %U (seconds.nanoseconds) as ns."""
    seconds, _, fraction = text.partition(".")
    return int(seconds) * 1_000_000_000 + int((fraction + "000000000")[:9])


def read_probe(path):
    """(arrival ns, command) for every command delivered to a node."""
    out = []
    for line in read_lines(path):
        stamp, _, payload = line.partition(" ")
        try:
            out.append((stamp_ns(stamp), json.loads(payload)))
        except ValueError:
            continue
    return out


def read_hub(path):
    """(arrival ns, topic, message) for every result and status."""
    out = []
    for line in read_lines(path):
        fields = line.split(" ", 2)
        if len(fields) != 3:
            continue
        try:
            out.append((stamp_ns(fields[0]), fields[1], json.loads(fields[2]) if fields[2].strip() else None))
        except ValueError:
            continue
    return out


def read_controller(path):
    """Every shot `quenby-rig shoot --json` wrote, a line each."""
    out = []
    for line in read_lines(path):
        try:
            shot = json.loads(line)
        except ValueError:
            continue
        if isinstance(shot, dict):
            out.append(shot)
    return out


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def clock_offsets(nodes, limit_ms, seed=1):
    """A fixed offset a node, the same for every run of one simulation."""
    draw = random.Random(seed)
    return {node: draw.uniform(-limit_ms, limit_ms) for node in sorted(nodes)}


class Session:
    def __init__(self, folder):
        self.folder = folder
        self.releases = {}
        self.probes = {}
        for name in sorted(os.listdir(os.path.join(folder, "releases"))):
            if name.endswith(".log"):
                self.releases[name[:-4]] = read_releases(os.path.join(folder, "releases", name))
        probe_dir = os.path.join(folder, "probe")
        if os.path.isdir(probe_dir):
            for name in sorted(os.listdir(probe_dir)):
                if name.endswith(".log"):
                    self.probes[name[:-4]] = read_probe(os.path.join(probe_dir, name))
        self.hub = read_hub(os.path.join(folder, "hub.log"))


def analyse(session, run_dir):
    """One run's figures and the rules it broke, as a dict."""
    with open(os.path.join(run_dir, "meta.json"), encoding="utf-8") as f:
        meta = json.load(f)
    start, end = meta["start_ns"], meta["end_ns"]
    nodes = meta["nodes"]
    dead = set(meta.get("dead", []))
    at_mode = meta["mode"] == "at"

    # The run's shots: fire commands the controller sent within it. One
    # delivered within it but sent earlier is an earlier run's, redelivered
    # (a link mended, a broker restarted), and its releases are that run's.
    shots = {}
    for node, lines in session.probes.items():
        for arrived, command in lines:
            if command.get("type") != "fire" or not (start <= command.get("sent_ms", 0) * 1_000_000 <= end):
                continue
            shot = shots.setdefault(command["id"], {"command": command, "arrivals": {}})
            shot["arrivals"].setdefault(node, arrived)
    order = sorted(shots, key=lambda s: shots[s]["command"]["sent_ms"])

    results = {}
    repeated_results = 0
    for arrived, topic, message in session.hub:
        if not topic.endswith("/result") or not message or message.get("type") != "fire":
            continue
        key = (message.get("id"), message.get("node"))
        if key in results:
            repeated_results += 1
            continue
        results[key] = (arrived, message)

    delivery, against_t, modelled = [], [], []
    offsets = clock_offsets(nodes, meta.get("clock_offset_ms", 0.5))
    late = missed = lost = doubled = 0
    expected = gathered = verified = 0
    gather_seconds, gather_bytes = 0.0, 0
    problems = []
    for index, shot_id in enumerate(order):
        command = shots[shot_id]["command"]
        sent_ns = int(command["sent_ms"] * 1_000_000)
        # A shot's releases are those between its command and the next one.
        until = int(shots[order[index + 1]]["command"]["sent_ms"] * 1_000_000) if index + 1 < len(order) else end
        t_ms = command["at_ms"] if at_mode and command.get("at_ms") is not None else command["sent_ms"]
        targets = command.get("nodes") or nodes
        last_result_ns, last_home_ns = None, None
        for node in targets:
            arrived = shots[shot_id]["arrivals"].get(node)
            # A node cut off gets its commands when its link is mended, long
            # after: that is the fault's doing, not the broker's delivery.
            if arrived is not None and node not in dead:
                delivery.append(arrived / 1e6 - command["sent_ms"])
            fired = [r for r in session.releases.get(node, []) if sent_ns <= r < until]
            for release in fired:
                against_t.append(release / 1e6 - t_ms)
                if at_mode:
                    modelled.append(release / 1e6 - offsets.get(node, 0.0) - t_ms)
            if node in dead:
                continue
            result = results.get((shot_id, node))
            outcome = result[1].get("outcome") if result else None
            if len(fired) > 1:
                doubled += 1
                problems.append(f"{shot_id}: {node} fired {len(fired)} times")
            if result is None:
                missed += 1
            if outcome == "late":
                late += 1
            if not fired and outcome not in ("late", "failed"):
                lost += 1
                problems.append(f"{shot_id}: {node} did not fire and did not say why")
            if outcome != "saved":
                continue
            expected += 1
            last_result_ns = max(last_result_ns or 0, result[0])
            home = os.path.join(run_dir, "gather", shot_id, node + ".jpg")
            if not os.path.isfile(home):
                problems.append(f"{shot_id}: {node}'s picture is not home")
                continue
            gathered += 1
            digest = sha256_of(home)
            filed = os.path.join(session.folder, "pictures", node, shot_id + ".jpg")
            if digest == result[1].get("sha256") and (not os.path.isfile(filed) or sha256_of(filed) == digest):
                verified += 1
            else:
                problems.append(f"{shot_id}: {node}'s picture at home is not the one it filed")
            gather_bytes += os.path.getsize(home)
            last_home_ns = max(last_home_ns or 0, os.stat(home).st_mtime_ns)
        if last_result_ns and last_home_ns:
            gather_seconds += max(0, last_home_ns - last_result_ns) / 1e9

    # Each dead node: when the controller first named it missing, and when
    # the broker's will for it came, both after its cut.
    missing_ns = {}
    for shot in read_controller(os.path.join(run_dir, "controller.json")):
        for entry in shot.get("nodes", []):
            if entry.get("outcome") == "missing" and isinstance(entry.get("missing_ms"), (int, float)):
                missing_ns.setdefault(entry.get("node"), []).append(int(entry["missing_ms"] * 1_000_000))
    named = []
    for node, cut in sorted(meta.get("cut_ns", {}).items()):
        offline = [a for a, topic, m in session.hub
                   if a >= cut and topic == f"quenby/node/{node}/status" and m and m.get("online") is False]
        said = [t for t in missing_ns.get(node, []) if t >= cut]
        named.append((node, (min(said) - cut) / 1e6 if said else None,
                      (min(offline) - cut) / 1e6 if offline else None))

    return {
        "label": meta["label"], "mode": meta["mode"], "shots": len(order),
        "delivery": spread(delivery), "against_t": spread(against_t),
        "modelled": spread(modelled), "clock_offset_ms": meta.get("clock_offset_ms", 0.5),
        "late": late, "missed": missed, "lost": lost, "doubled": doubled,
        "repeated_results": repeated_results,
        "expected": expected, "gathered": gathered, "verified": verified,
        "gather_seconds": gather_seconds,
        "mb_per_s": gather_bytes / 1e6 / gather_seconds if gather_seconds > 0 else None,
        "broker": meta.get("broker", {}), "named": named,
        "keepalive_s": meta.get("keepalive_s"), "problems": problems,
    }


def ms4(figures):
    if figures is None:
        return "-"
    return " / ".join(f"{v:.2f}" for v in figures)


def signed4(figures):
    if figures is None:
        return "-"
    return " / ".join(f"{v:+.2f}" for v in figures)


def row(figures, modelled=False):
    broker = figures["broker"]
    cpu = broker.get("cpu_s")
    seconds = broker.get("seconds")
    cpu_text = f"{cpu:.2f} s ({100 * cpu / seconds:.0f} %)" if cpu is not None and seconds else "-"
    rss = broker.get("hwm_kb")
    label = figures["label"]
    if modelled:
        label += f", clocks +-{figures['clock_offset_ms']:g} ms (modelled)"
    mbs = figures["mb_per_s"]
    return [
        label, str(figures["shots"]), ms4(figures["delivery"]),
        signed4(figures["modelled"] if modelled else figures["against_t"]),
        f"{figures['late']} / {figures['missed']}", f"{figures['lost']} / {figures['doubled']}",
        f"{figures['expected']} / {figures['gathered']} / {figures['verified']}",
        f"{figures['gather_seconds']:.2f} s" if figures["expected"] else "-",
        f"{mbs:.1f}" if mbs else "-", cpu_text, f"{rss / 1024:.1f} MB" if rss else "-",
    ]


HEADER = ["run", "shots", "delivery ms (min / med / p99 / max)", "release - T ms (min / med / p99 / max)",
          "late / missed", "lost / doubled", "pictures expected / gathered / verified", "gather time",
          "MB/s", "broker CPU", "broker memory (peak)"]


def table(all_figures, markdown):
    rows = []
    for figures in all_figures:
        rows.append(row(figures))
        if figures["mode"] == "at" and figures["modelled"]:
            rows.append(row(figures, modelled=True))
    if markdown:
        lines = ["| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
        lines += ["| " + " | ".join(r) + " |" for r in rows]
        return "\n".join(lines)
    widths = [max(len(r[i]) for r in rows + [HEADER]) for i in range(len(HEADER))]
    return "\n".join("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip() for r in [HEADER] + rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("session")
    parser.add_argument("runs", nargs="+")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--markdown", action="store_true")
    args = parser.parse_args()
    session = Session(args.session)
    all_figures = [analyse(session, run) for run in args.runs]
    print(table(all_figures, args.markdown))
    for figures in all_figures:
        for node, ms, will_ms in figures["named"]:
            limit = 1.5 * figures["keepalive_s"] * 1000 if figures["keepalive_s"] else None
            said = f"{ms:.0f} ms" if ms is not None else "never"
            will = f"{will_ms:.0f} ms" if will_ms is not None else "never"
            print(f"{figures['label']}: {node} named missing after {said}"
                  + (f" (1.5 keepalives: {limit:.0f} ms)" if limit else "")
                  + f"; the broker's will after {will}")
        if figures["repeated_results"]:
            print(f"{figures['label']}: {figures['repeated_results']} result(s) delivered more than once")
    broken = [f"{f['label']}: {p}" for f in all_figures for p in f["problems"]]
    # The markdown is for a page: what broke is told by --check.
    for problem in [] if args.markdown else broken:
        print("BROKEN: " + problem)
    if args.check:
        print(f"exactly once and gathering: {'broken' if broken else 'kept'} "
              f"({sum(f['shots'] for f in all_figures)} shots, "
              f"{sum(f['verified'] for f in all_figures)} pictures home and verified)")
        return 1 if broken else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
