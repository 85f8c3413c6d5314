#!/usr/bin/env python3
"""rig_report.py on small recorded runs made here: the figures it prints and
the rules its --check holds (a doubled release, a node silent without a
reason, a picture not home or not the one filed)."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rig_report.py")
sys.path.insert(0, os.path.dirname(REPORT))
import rig_report  # noqa: E402

MS = 1_000_000
T0 = 1_798_832_112_000  # ms


class Recorded:
    """A session of three nodes and one run of two shots fired at T."""

    def __init__(self, root):
        self.root = root
        self.nodes = ["cam001", "cam002", "cam003"]
        for sub in ("releases", "probe", "pictures"):
            os.makedirs(os.path.join(root, sub))
        self.run = os.path.join(root, "run")
        os.makedirs(os.path.join(self.run, "gather"))
        self.releases = {n: [] for n in self.nodes}
        self.probe = {n: [] for n in self.nodes}
        self.hub = []
        self.controller = []  # what each `shoot --json` printed
        self.meta = {"label": "at, links 0", "mode": "at", "nodes": self.nodes, "start_ns": (T0 - 1000) * MS,
                     "end_ns": (T0 + 10_000) * MS, "keepalive_s": 2, "clock_offset_ms": 0.5,
                     "broker": {"cpu_s": 0.5, "seconds": 10, "hwm_kb": 2048}}

    def shot(self, shot_id, sent_ms, at_ms, releases_ms, outcome="saved"):
        command = {"type": "fire", "id": shot_id, "at_ms": at_ms, "tolerance_ms": 50, "nodes": None,
                   "sent_ms": sent_ms}
        for node in self.nodes:
            self.probe[node].append(f"{(sent_ms + 1) // 1000}.{((sent_ms + 1) % 1000) * MS:09d} {json.dumps(command)}")
            for released in releases_ms.get(node, []):
                self.releases[node].append(int(released * MS))
            if node not in releases_ms and outcome != "late":
                continue
            picture = f"{shot_id}:{node}".encode()
            digest = hashlib.sha256(picture).hexdigest()
            os.makedirs(os.path.join(self.root, "pictures", node), exist_ok=True)
            with open(os.path.join(self.root, "pictures", node, shot_id + ".jpg"), "wb") as f:
                f.write(picture)
            os.makedirs(os.path.join(self.run, "gather", shot_id), exist_ok=True)
            if outcome == "saved":
                with open(os.path.join(self.run, "gather", shot_id, node + ".jpg"), "wb") as f:
                    f.write(picture)
            result = {"type": "fire", "id": shot_id, "node": node, "outcome": outcome, "sha256": digest}
            arrived = at_ms + 60
            self.hub.append(f"{arrived // 1000}.{(arrived % 1000) * MS:09d} quenby/node/{node}/result "
                            + json.dumps(result))

    def write(self):
        for node in self.nodes:
            with open(os.path.join(self.root, "releases", node + ".log"), "w") as f:
                f.writelines(f"{ns} {i + 1}\n" for i, ns in enumerate(sorted(self.releases[node])))
            with open(os.path.join(self.root, "probe", node + ".log"), "w") as f:
                f.writelines(line + "\n" for line in self.probe[node])
        with open(os.path.join(self.root, "hub.log"), "w") as f:
            f.writelines(line + "\n" for line in self.hub)
        with open(os.path.join(self.run, "meta.json"), "w") as f:
            json.dump(self.meta, f)
        with open(os.path.join(self.run, "controller.json"), "w") as f:
            f.writelines(json.dumps(shot) + "\n" for shot in self.controller)

    def report(self, *extra):
        self.write()
        return subprocess.run([sys.executable, REPORT, self.root, self.run, *extra], capture_output=True,
                              text=True, timeout=60)


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.rig = Recorded(self.folder.name)

    def tearDown(self):
        self.folder.cleanup()

    def fire_two_clean_shots(self):
        at1, at2 = T0 + 200, T0 + 1200
        self.rig.shot("S1", T0, at1, {"cam001": [at1 + 0.1], "cam002": [at1 + 0.4], "cam003": [at1 - 0.2]})
        self.rig.shot("S2", T0 + 1000, at2, {"cam001": [at2 + 0.3], "cam002": [at2 + 1.5], "cam003": [at2]})

    def test_figures_of_a_clean_run(self):
        self.fire_two_clean_shots()
        run = self.rig.report("--check")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        session = rig_report.Session(self.rig.root)
        figures = rig_report.analyse(session, self.rig.run)
        self.assertEqual(figures["shots"], 2)
        low, median, p99, high = figures["against_t"]
        self.assertAlmostEqual(low, -0.2, places=3)
        self.assertAlmostEqual(median, 0.1, places=3)
        self.assertAlmostEqual(high, 1.5, places=3)
        self.assertEqual(p99, high, "six values: the p99 is the largest")
        self.assertAlmostEqual(figures["delivery"][0], 1.0, places=3)
        self.assertEqual((figures["expected"], figures["gathered"], figures["verified"]), (6, 6, 6))
        self.assertEqual((figures["lost"], figures["doubled"], figures["late"], figures["missed"]), (0, 0, 0, 0))
        self.assertIn("exactly once and gathering: kept (2 shots, 6 pictures home and verified)", run.stdout)
        self.assertIn("(modelled)", run.stdout)

    def test_modelled_offsets_move_each_node_by_its_own_offset(self):
        self.fire_two_clean_shots()
        self.rig.write()
        figures = rig_report.analyse(rig_report.Session(self.rig.root), self.rig.run)
        offsets = rig_report.clock_offsets(self.rig.nodes, 0.5)
        self.assertTrue(all(abs(o) <= 0.5 for o in offsets.values()))
        self.assertEqual(offsets, rig_report.clock_offsets(self.rig.nodes, 0.5), "the same draw every run")
        expected = sorted([0.1 - offsets["cam001"], 0.4 - offsets["cam002"], -0.2 - offsets["cam003"],
                           0.3 - offsets["cam001"], 1.5 - offsets["cam002"], 0.0 - offsets["cam003"]])
        self.assertAlmostEqual(figures["modelled"][0], expected[0], places=3)
        self.assertAlmostEqual(figures["modelled"][3], expected[-1], places=3)

    def test_check_names_what_broke_the_rules(self):
        cases = [
            ("a second release", {"cam002": [T0 + 200.4, T0 + 230]}, "saved", None, "S1: cam002 fired 2 times"),
            ("no release, no reason", {}, None, None, "S1: cam002 did not fire and did not say why"),
            ("picture not home", {}, "saved", "remove", "S1: cam002's picture is not home"),
            ("another picture home", {}, "saved", "replace", "S1: cam002's picture at home is not the one it filed"),
        ]
        for name, cam002, outcome, gathered, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                rig = Recorded(folder)
                releases = {"cam001": [T0 + 200.1], "cam003": [T0 + 200.2]}
                releases.update(cam002 or ({"cam002": [T0 + 200.3]} if outcome else {}))
                rig.shot("S1", T0, T0 + 200, releases)
                home = os.path.join(rig.run, "gather", "S1", "cam002.jpg")
                if gathered == "remove":
                    os.remove(home)
                elif gathered == "replace":
                    with open(home, "wb") as f:
                        f.write(b"not it")
                run = rig.report("--check")
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertIn("BROKEN: at, links 0: " + expected, run.stdout)

    def test_late_is_reported_not_lost_and_dead_nodes_are_left_out(self):
        at = T0 + 200
        self.rig.shot("S1", T0, at, {"cam001": [at + 0.1], "cam002": [at + 0.2]})
        # cam003 was cut before the shot: its will came 2.9 s later.
        self.rig.meta["dead"] = ["cam003"]
        self.rig.meta["cut_ns"] = {"cam003": (T0 - 500) * MS}
        offline = T0 - 500 + 2900
        self.rig.hub.append(f"{offline // 1000}.{(offline % 1000) * MS:09d} quenby/node/cam003/status "
                            + json.dumps({"node": "cam003", "online": False}))
        # The controller named it missing by its silence before the will,
        # in S1; in S2 again (at once): the first naming counts. A line
        # that is not a shot is passed over.
        self.rig.controller = [
            {"shot": "S1", "nodes": [{"node": "cam001", "outcome": "saved"},
                                     {"node": "cam003", "outcome": "missing", "why": "silent for 2.8 s",
                                      "missing_ms": T0 - 500 + 1200}]},
            {"shot": "S2", "nodes": [{"node": "cam003", "outcome": "missing", "why": "silent for 4 s",
                                      "missing_ms": T0 + 1001}]},
            "not a shot",
        ]
        self.rig.shot("S2", T0 + 1000, T0 + 1200, {"cam001": [T0 + 1200.1]}, outcome="saved")
        self.rig.hub.append(f"{(T0 + 1300) // 1000}.{((T0 + 1300) % 1000) * MS:09d} quenby/node/cam002/result "
                            + json.dumps({"type": "fire", "id": "S2", "node": "cam002", "outcome": "late"}))
        # cam003's link is mended later: the broker hands it S1 then.
        mended = T0 + 9000
        self.rig.probe["cam003"][0] = (f"{mended // 1000}.{(mended % 1000) * MS:09d} "
                                       + self.rig.probe["cam003"][0].split(" ", 1)[1])
        run = self.rig.report("--check")
        self.assertEqual(run.returncode, 0, run.stdout)
        figures = rig_report.analyse(rig_report.Session(self.rig.root), self.rig.run)
        self.assertEqual((figures["late"], figures["lost"], figures["missed"]), (1, 0, 0))
        self.assertLess(figures["delivery"][3], 10, "the cut node's late delivery is not the broker's")
        self.assertEqual(figures["named"], [("cam003", 1200.0, 2900.0)])
        self.assertIn("cam003 named missing after 1200 ms (1.5 keepalives: 3000 ms); the broker's will after 2900 ms",
                      run.stdout)

    def test_an_earlier_runs_command_delivered_again_is_not_this_runs_shot(self):
        # The earlier run's shot reaches the probes again (a link mended, a
        # broker restarted) inside this run; the nodes rightly ignore it.
        self.fire_two_clean_shots()
        earlier = {"type": "fire", "id": "S0", "at_ms": T0 - 1800, "tolerance_ms": 50, "nodes": None,
                   "sent_ms": T0 - 2000}
        again = T0 + 500
        for node in self.rig.nodes:
            self.rig.probe[node].append(f"{again // 1000}.{(again % 1000) * MS:09d} {json.dumps(earlier)}")
        run = self.rig.report("--check")
        self.assertEqual(run.returncode, 0, run.stdout)
        figures = rig_report.analyse(rig_report.Session(self.rig.root), self.rig.run)
        self.assertEqual(figures["shots"], 2)
        self.assertEqual((figures["lost"], figures["missed"], figures["expected"]), (0, 0, 6))


if __name__ == "__main__":
    unittest.main()
