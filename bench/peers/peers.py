#!/usr/bin/env python3
"""The same work as bench/engine_bench.cpp in Pure Data and SuperCollider's
server, and the comparison.

  peers.py generate DIR          writes the Pd patches and DIR/manifest.json
  peers.py run-pd DIR OUT.json   runs every patch once, records its figures
  peers.py run-sc DIR OUT.json   renders the oscillator scores with scsynth in
                                 non-real-time mode, records their CPU seconds
  peers.py summarize RESULTS     prints the table from RESULTS/engine_*.json,
                                 RESULTS/roundtrip_*.json, RESULTS/pd_*.json
                                 and RESULTS/sc_*.json

Every Pd patch measures itself between two points of its own logical time, so
its start-up (loading, the first blocks) lies outside the figures: [cputime]
gives the CPU milliseconds, [realtime] the wall milliseconds.
"""
import glob
import json
import math
import os
import re
import resource
import statistics
import struct
import subprocess
import sys

RATE = 44100
WARM_MS = 200  # logical time rendered before the measured stretch

CHAIN_OBJECTS = 1000
CONTROL_OBJECTS = 990
CONTROL_VALUES = 100000
OSCILLATORS = 512
FILTERS = 64


class Patch:
    """A Pd patch as text: objects numbered in order of appearance."""

    def __init__(self, name):
        self.name = name
        self.lines = []
        self.count = 0
        self.connections = []

    def add(self, kind, text):
        self.lines.append("#X %s %d %d %s;" % (kind, 10 + (self.count % 20) * 40, 10 + (self.count // 20) * 20, text))
        self.count += 1
        return self.count - 1

    def obj(self, text):
        return self.add("obj", text)

    def msg(self, text):
        return self.add("msg", text)

    def connect(self, source, outlet, target, inlet):
        self.connections.append("#X connect %d %d %d %d;" % (source, outlet, target, inlet))

    def subpatch(self, inner):
        """Places `inner` (a Patch) here as [pd NAME]; returns its index."""
        self.lines.append("#N canvas 0 0 450 300 %s 0;" % inner.name)
        self.lines.extend(inner.lines)
        self.lines.extend(inner.connections)
        self.lines.append("#X restore 10 10 pd %s;" % inner.name)
        self.count += 1
        return self.count - 1

    def text(self):
        return "#N canvas 0 0 800 600 12;\n" + "\n".join(self.lines + self.connections) + "\n"


def butterworth_lowpass(cutoff):
    """b0 b1 b2 a1 a2 for y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2."""
    k = 1.0 / math.tan(math.pi * cutoff / RATE)
    a0 = 1.0 / (1.0 + math.sqrt(2.0) * k + k * k)
    return a0, 2 * a0, a0, 2 * (1 - k * k) * a0, (1 - math.sqrt(2.0) * k + k * k) * a0


def dsp_patch(name, work, audio_ms, prepare=None):
    """A parent that renders `work` (a subpatch with one outlet~) for audio_ms
    of logical time after a warm-up and prints the CPU and wall milliseconds."""
    p = Patch(name)
    load = p.obj("loadbang")
    start = p.obj("t b b b")
    p.connect(load, 0, start, 0)
    if prepare:
        p.connect(start, 2, p.msg(prepare), 0)
    p.connect(start, 1, p.msg("\\; pd dsp 1"), 0)
    warm = p.obj("delay %d" % WARM_MS)
    p.connect(start, 0, warm, 0)
    begin = p.obj("t b b b")
    p.connect(warm, 0, begin, 0)
    wall = p.obj("realtime")
    cpu = p.obj("cputime")
    run = p.obj("delay %d" % audio_ms)
    p.connect(begin, 2, wall, 0)
    p.connect(begin, 1, cpu, 0)
    p.connect(begin, 0, run, 0)
    end = p.obj("t b b b")
    p.connect(run, 0, end, 0)
    p.connect(end, 2, wall, 1)
    p.connect(end, 1, cpu, 1)
    p.connect(wall, 0, p.obj("print wall_ms"), 0)
    p.connect(cpu, 0, p.obj("print cpu_ms"), 0)
    p.connect(end, 0, p.msg("\\; pd quit"), 0)
    box = p.subpatch(work)
    p.connect(box, 0, p.obj("dac~"), 0)
    return p


def work_patch(block):
    w = Patch("work")
    if block != 64:
        w.obj("block~ %d" % block)
    return w


def times_chain(block):
    w = work_patch(block)
    previous = None
    for _ in range(CHAIN_OBJECTS):
        o = w.obj("*~")
        if previous is not None:
            w.connect(previous, 0, o, 0)
        previous = o
    w.connect(previous, 0, w.obj("outlet~"), 0)
    return w


def oscillators(table, block=512, without=False):
    """OSCILLATORS oscillators summed at one outlet~; `without`: the constant
    frequency signals summed there themselves, the same patch less the oscillators."""
    w = work_patch(block)
    out = w.obj("outlet~")
    for i in range(OSCILLATORS):
        frequency = 100 + 7.3 * i
        if without:
            w.connect(w.obj("sig~ %g" % frequency), 0, out, 0)
            continue
        if table:
            source = w.obj("sig~ %g" % frequency)
            osc = w.obj("tabosc4~ qeltab")
            w.connect(source, 0, osc, 0)
        else:
            osc = w.obj("osc~ %g" % frequency)
        w.connect(osc, 0, out, 0)
    if table:
        w.obj("table qeltab 2051")
    return w


def filter_chain(kind, count):
    w = work_patch(512)
    previous = w.obj("noise~")
    for i in range(count):
        cutoff = 2000 + 100 * i
        if kind == "biquad":
            b0, b1, b2, a1, a2 = butterworth_lowpass(cutoff)
            f = w.obj("biquad~ %.12g %.12g %.12g %.12g %.12g" % (-a1, -a2, b0, b1, b2))
        else:
            f = w.obj("lop~ %g" % cutoff)
        w.connect(previous, 0, f, 0)
        previous = f
    w.connect(previous, 0, w.obj("outlet~"), 0)
    return w


def control_patch():
    """CONTROL_VALUES values, one after another, through CONTROL_OBJECTS [+ 1]."""
    p = Patch("control")
    load = p.obj("loadbang")
    start = p.obj("t b b b")
    p.connect(load, 0, start, 0)
    wall = p.obj("realtime")
    p.connect(start, 2, wall, 0)
    count = p.msg("%d" % CONTROL_VALUES)
    p.connect(start, 1, count, 0)
    loop = p.obj("until")
    p.connect(count, 0, loop, 0)
    value = p.obj("f")
    step = p.obj("+ 1")
    p.connect(loop, 0, value, 0)
    p.connect(value, 0, step, 0)
    p.connect(step, 0, value, 1)
    previous = value
    for _ in range(CONTROL_OBJECTS):
        o = p.obj("+ 1")
        p.connect(previous, 0, o, 0)
        previous = o
    last = p.obj("f")
    p.connect(previous, 0, last, 1)
    end = p.obj("t b b b")
    p.connect(start, 0, end, 0)
    p.connect(end, 2, wall, 1)
    p.connect(end, 1, last, 0)
    p.connect(wall, 0, p.obj("print wall_ms"), 0)
    p.connect(last, 0, p.obj("print last"), 0)
    p.connect(end, 0, p.msg("\\; pd quit"), 0)
    return p


def generate(folder):
    os.makedirs(folder, exist_ok=True)
    manifest = {}

    def write(patch, **facts):
        with open(os.path.join(folder, patch.name + ".pd"), "w") as f:
            f.write(patch.text())
        manifest[patch.name] = facts

    write(dsp_patch("chain_b512", times_chain(512), 60000), audio_ms=60000, block=512, objects=CHAIN_OBJECTS)
    write(dsp_patch("chain_b64", times_chain(64), 60000), audio_ms=60000, block=64, objects=CHAIN_OBJECTS)
    write(dsp_patch("osc512", oscillators(False), 15000), audio_ms=15000, objects=OSCILLATORS)
    write(dsp_patch("osc512_b64", oscillators(False, 64), 15000), audio_ms=15000, objects=OSCILLATORS)
    write(dsp_patch("sig512", oscillators(False, 512, True), 60000), audio_ms=60000, objects=0)
    write(dsp_patch("sig512_b64", oscillators(False, 64, True), 60000), audio_ms=60000, objects=0)
    write(dsp_patch("tabosc512", oscillators(True), 15000, prepare="\\; qeltab sinesum 2048 1"),
          audio_ms=15000, objects=OSCILLATORS)
    write(dsp_patch("biquad64", filter_chain("biquad", FILTERS), 100000), audio_ms=100000, objects=FILTERS)
    write(dsp_patch("lop64", filter_chain("lop", FILTERS), 100000), audio_ms=100000, objects=FILTERS)
    write(dsp_patch("noise", filter_chain("lop", 0), 2000000), audio_ms=2000000, objects=0)
    write(control_patch(), values=CONTROL_VALUES, hops=CONTROL_OBJECTS,
          last=CONTROL_VALUES - 1 + CONTROL_OBJECTS)
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)


def run_pd(folder, out):
    with open(os.path.join(folder, "manifest.json")) as f:
        manifest = json.load(f)
    results = {}
    for name, facts in manifest.items():
        command = ["pd", "-nogui", "-noprefs", "-nosound", "-nrt", "-batch", "-r", str(RATE), "-stderr",
                   "-open", os.path.join(folder, name + ".pd")]
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=600)
            text = done.stdout + done.stderr
        except subprocess.TimeoutExpired:
            results[name] = {"error": "timed out"}
            continue
        figures = {}
        for key, number in re.findall(r"^(wall_ms|cpu_ms|last): (-?[0-9.e+-]+)\s*$", text, re.M):
            figures[key] = float(number)
        problems = [line for line in text.splitlines() if re.search(r"error|no such|couldn't create", line, re.I)]
        if problems:
            figures["error"] = "; ".join(problems[:3])
        elif "wall_ms" not in figures:
            figures["error"] = "no figures printed (exit %d): %s" % (done.returncode, text.strip()[:200])
        elif "last" in facts and figures.get("last") != facts["last"]:
            figures["error"] = "last value %s, wanted %s" % (figures.get("last"), facts["last"])
        results[name] = dict(facts, **figures)
        print("pd %-11s %s" % (name, " ".join("%s=%s" % kv for kv in sorted(figures.items()))), flush=True)
    with open(out, "w") as f:
        json.dump(results, f, indent=1)


# ------------------------------------------------------------ SuperCollider
#
# scsynth -N renders a score: a file of OSC bundles, each preceded by its
# length. The score loads a SynthDef (written here in its binary form, version
# 2: a `freq` control into Osc.ar on a wavetable buffer, or into K2A.ar for
# the same patch without oscillators, then Out.ar(0)), fills buffer 0 with a
# one-partial wavetable of 2048 points and starts OSCILLATORS synths; the last
# bundle ends the render. The figure is the server's CPU time less the
# oscillator-free score's, so start-up, the sum and the file cancel out.

SC_SECONDS = 15.0


def osc_pad(data):
    return data + b"\0" * (4 - len(data) % 4)


def osc_message(address, *args):
    tags, data = ",", b""
    for a in args:
        if isinstance(a, int):
            tags += "i"
            data += struct.pack(">i", a)
        elif isinstance(a, float):
            tags += "f"
            data += struct.pack(">f", a)
        elif isinstance(a, str):
            tags += "s"
            data += osc_pad(a.encode())
        else:
            tags += "b"
            data += struct.pack(">i", len(a)) + a + b"\0" * ((4 - len(a) % 4) % 4)
    return osc_pad(address.encode()) + osc_pad(tags.encode()) + data


def osc_bundle(seconds, messages):
    whole = int(seconds)
    out = b"#bundle\0" + struct.pack(">II", whole, int((seconds - whole) * 2 ** 32))
    for m in messages:
        out += struct.pack(">i", len(m)) + m
    return out


def synthdef(name, source):
    def pstring(text):
        return bytes([len(text)]) + text.encode()

    # (class, rate, inputs as (ugen, output) or (-1, constant index), output rates)
    ugens = [("Control", 1, [], [1])]
    if source == "Osc":
        ugens.append(("Osc", 2, [(-1, 0), (0, 0), (-1, 0)], [2]))
    else:
        ugens.append(("K2A", 2, [(0, 0)], [2]))
    ugens.append(("Out", 2, [(-1, 0), (1, 0)], []))
    d = pstring(name)
    d += struct.pack(">if", 1, 0.0)  # constants: 0
    d += struct.pack(">if", 1, 440.0)  # one parameter
    d += struct.pack(">i", 1) + pstring("freq") + struct.pack(">i", 0)
    d += struct.pack(">i", len(ugens))
    for cls, rate, inputs, outputs in ugens:
        d += pstring(cls) + struct.pack(">biih", rate, len(inputs), len(outputs), 0)
        for ugen, index in inputs:
            d += struct.pack(">ii", ugen, index)
        for r in outputs:
            d += struct.pack(">b", r)
    d += struct.pack(">h", 0)  # no variants
    return b"SCgf" + struct.pack(">ih", 2, 1) + d


def sc_score(source):
    name = "qel" + source.lower()
    first = [osc_message("/d_recv", synthdef(name, source)),
             osc_message("/b_alloc", 0, 4096, 1),
             osc_message("/b_gen", 0, "sine1", 7, 1.0)]  # normalised, wavetable form, cleared
    for i in range(OSCILLATORS):
        first.append(osc_message("/s_new", name, 1000 + i, 1, 0, "freq", float(100 + 7.3 * i)))
    out = b""
    for bundle in (osc_bundle(0.0, first), osc_bundle(SC_SECONDS, [osc_message("/c_set", 0, 0)])):
        out += struct.pack(">i", len(bundle)) + bundle
    return out


def run_sc(folder, out):
    results = {}
    os.makedirs(folder, exist_ok=True)
    for block in (64, 512):
        for source in ("Osc", "K2A"):
            name = "sc_%s_b%d" % (source.lower(), block)
            score = os.path.join(folder, name + ".osc")
            with open(score, "wb") as f:
                f.write(sc_score(source))
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            command = ["scsynth", "-N", score, "_", os.path.join(folder, name + ".wav"), str(RATE), "WAV", "float",
                       "-o", "1", "-z", str(block)]
            try:
                done = subprocess.run(command, capture_output=True, text=True, timeout=600)
            except subprocess.TimeoutExpired:
                results[name] = {"error": "timed out"}
                continue
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
            figures = {"cpu_ms": cpu * 1000.0, "audio_ms": SC_SECONDS * 1000.0}
            wav = os.path.join(folder, name + ".wav")
            if done.returncode != 0:
                figures["error"] = "exit %d: %s" % (done.returncode, (done.stdout + done.stderr).strip()[-200:])
            elif not os.path.exists(wav) or os.path.getsize(wav) < SC_SECONDS * RATE * 4:
                figures["error"] = "the render is missing or short"
            results[name] = figures
            print("sc %-11s %s" % (name, " ".join("%s=%s" % kv for kv in sorted(figures.items()))), flush=True)
    with open(out, "w") as f:
        json.dump(results, f, indent=1)


def sc_figures(run):
    out = {}
    for block in (64, 512):
        osc, dc = run.get("sc_osc_b%d" % block), run.get("sc_k2a_b%d" % block)
        if osc and dc and "error" not in osc and "error" not in dc:
            samples = osc["audio_ms"] / 1000.0 * RATE
            out["sc_osc_b%d_ns_per_oscillator_sample" % block] = (
                (osc["cpu_ms"] - dc["cpu_ms"]) * 1e6 / samples / OSCILLATORS)
    return out


# ---------------------------------------------------------------- summary

def load_ours(pattern, failures):
    """Per run file: {benchmark base name: counters} of the runs without error;
    the errors go to `failures`."""
    runs = []
    for path in sorted(glob.glob(pattern)):
        with open(path) as f:
            data = json.load(f)
        run = {}
        for b in data.get("benchmarks", []):
            if b.get("run_type") != "iteration":
                continue
            name = re.sub(r"/(iterations|repeats|min_time|manual_time|real_time).*$", "", b["run_name"])
            if b.get("error_occurred"):
                failures.append("%s, %s: %s" % (os.path.basename(path), name, b.get("error_message")))
                continue
            run[name] = b
        runs.append(run)
    return runs


def pd_figures(run):
    """The Pd side's figures of one run, in the units of ours."""
    out = {}

    def cpu_ns(name):
        r = run.get(name)
        if not r or "error" in r or "cpu_ms" not in r:
            return None
        return r["cpu_ms"] * 1e6, r["audio_ms"] / 1000.0 * RATE  # ns, samples

    for block in (512, 64):
        got = cpu_ns("chain_b%d" % block)
        if got:
            ns, samples = got
            out["chain%d_ns_per_object_block" % block] = ns / (CHAIN_OBJECTS * samples / block)
    r = run.get("control")
    if r and "error" not in r and "wall_ms" in r:
        seconds = r["wall_ms"] / 1000.0
        out["control_ns_per_hop"] = seconds * 1e9 / (r["values"] * r["hops"])
        out["control_values_per_second"] = r["values"] / seconds
    for name in ("osc512", "tabosc512"):
        got = cpu_ns(name)
        if got:
            ns, samples = got
            out[name + "_cpu_s_per_audio_s"] = ns * 1e-9 / (samples / RATE)
    # Less the same patch without oscillators (its constant signals and the mixing).
    for name, without in (("osc512", "sig512"), ("osc512_b64", "sig512_b64"), ("tabosc512", "sig512")):
        got, base = cpu_ns(name), cpu_ns(without)
        if got and base:
            out[name + "_ns_per_oscillator_sample"] = (got[0] / got[1] - base[0] / base[1]) / OSCILLATORS
    noise = cpu_ns("noise")
    for name in ("biquad64", "lop64"):
        got = cpu_ns(name)
        if got and noise:
            per_sample = got[0] / got[1] - noise[0] / noise[1]
            out[name + "_ns_per_filter_sample"] = per_sample / FILTERS
            out[name + "_cpu_s_per_audio_s"] = got[0] / got[1] * 1e-9 * RATE
    return out


def our_figures(engine, roundtrip):
    out = {}

    def take(bench, counter, key):
        b = engine.get(bench) or roundtrip.get(bench)
        if b and counter in b:
            out[key] = b[counter]

    for block in (512, 64):
        name = "BM_ScheduleReplay/%d" % block
        take(name, "ns_per_object_block", "chain%d_ns_per_object_block" % block)
        take(name, "direct_ns_per_object_block", "chain%d_direct_ns_per_object_block" % block)
        take(name, "engine_own_ns_per_object_block", "chain%d_engine_own_ns_per_object_block" % block)
    take("BM_ClaimUncontended", "ns_per_claim", "claim_ns")
    take("BM_ControlChainBurst/20000", "ns_per_hop", "control_ns_per_hop")
    take("BM_ControlChainBurst/20000", "values_per_second", "control_values_per_second")
    take("BM_ControlChainBurst/20000", "control_cpu_ns_per_hop", "control_cpu_ns_per_hop")
    take("BM_ControlChainLatency/200", "median_latency_us", "control_latency_us")
    take("BM_ControlChainLatency/200", "p90_latency_us", "control_latency_p90_us")
    for arg, label in ((0, "idle"), (1, "playing")):
        for counter in ("newobj_median_us", "newobj_p99_us", "delobj_median_us", "delobj_p99_us"):
            take("BM_HoldLatency/%d" % arg, counter, "hold_%s_%s" % (label, counter))
    take("BM_Oscillators/0/512", "cpu_s_per_audio_s", "osc_q0_cpu_s_per_audio_s")
    take("BM_Oscillators/2/512", "cpu_s_per_audio_s", "osc_q2_cpu_s_per_audio_s")
    take("BM_Oscillators/0/512", "ns_per_oscillator_sample", "osc_q0_ns_per_oscillator_sample")
    take("BM_Oscillators/0/64", "ns_per_oscillator_sample", "osc_q0_b64_ns_per_oscillator_sample")
    take("BM_Oscillators/2/512", "ns_per_oscillator_sample", "osc_q2_ns_per_oscillator_sample")
    for arg, name in ((0, "biquad64"), (1, "lop64")):
        take("BM_FilterChain/%d" % arg, "ns_per_filter_sample", name + "_ns_per_filter_sample")
        take("BM_FilterChain/%d" % arg, "cpu_s_per_audio_s", name + "_cpu_s_per_audio_s")
    for arg, label in ((1, "pinned"), (0, "free")):
        take("BM_RoundTripEngine/%d" % arg, "us_per_roundtrip", "roundtrip_%s_engine_us" % label)
        take("BM_RoundTripEcho/%d" % arg, "us_per_roundtrip", "roundtrip_%s_cat_us" % label)
        take("BM_RoundTripFraming/%d" % arg, "us_per_roundtrip", "roundtrip_%s_framing_us" % label)
    return out


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value):
    if value is None:
        return "-"
    if abs(value) >= 100:
        return "%.0f" % value
    if abs(value) >= 1:
        return "%.2f" % value
    return "%.4f" % value


def summarize(folder):
    failures = []
    engines = load_ours(os.path.join(folder, "engine_*.json"), failures)
    trips = load_ours(os.path.join(folder, "roundtrip_*.json"), failures)
    pds = []
    for path in sorted(glob.glob(os.path.join(folder, "pd_*.json"))):
        with open(path) as f:
            pds.append(json.load(f))
    scs = []
    for path in sorted(glob.glob(os.path.join(folder, "sc_*.json"))):
        with open(path) as f:
            scs.append(sc_figures(json.load(f)))
    count = max(len(engines), len(pds))
    ours = [our_figures(engines[i] if i < len(engines) else {}, trips[i] if i < len(trips) else {})
            for i in range(count)]
    theirs = [pd_figures(pds[i]) if i < len(pds) else {} for i in range(count)]

    # (label, our key, Pd key, unit); a Pd key of None: ours alone.
    rows = [
        ("1000 x '*' chain, block 512: ns per object per block", "chain512_ns_per_object_block",
         "chain512_ns_per_object_block"),
        ("  the objects' process alone (direct loop)", "chain512_direct_ns_per_object_block", None),
        ("  the engine's own part", "chain512_engine_own_ns_per_object_block", None),
        ("1000 x '*' chain, block 64: ns per object per block", "chain64_ns_per_object_block",
         "chain64_ns_per_object_block"),
        ("  the objects' process alone (direct loop)", "chain64_direct_ns_per_object_block", None),
        ("  the engine's own part", "chain64_engine_own_ns_per_object_block", None),
        ("one uncontended claim: ns", "claim_ns", None),
        ("990 x control '+' chain: ns per hop (burst)", "control_ns_per_hop", "control_ns_per_hop"),
        ("  the control thread's own CPU time: ns per hop", "control_cpu_ns_per_hop", "control_ns_per_hop"),
        ("  values per second end to end (higher is better)", "control_values_per_second",
         "control_values_per_second"),
        ("  one value at a time, front end to front end: median us", "control_latency_us", None),
        ("  one value at a time: p90 us", "control_latency_p90_us", None),
        ("graph change, audio closed: _newobj median us", "hold_idle_newobj_median_us", None),
        ("  _newobj p99 us", "hold_idle_newobj_p99_us", None),
        ("  _delobj median us", "hold_idle_delobj_median_us", None),
        ("graph change, 500 objects playing: _newobj median us", "hold_playing_newobj_median_us", None),
        ("  _newobj p99 us", "hold_playing_newobj_p99_us", None),
        ("  _delobj median us", "hold_playing_delobj_median_us", None),
        ("  _delobj p99 us", "hold_playing_delobj_p99_us", None),
        ("512 oscil, quality 0 vs osc~, block 512: ns per oscillator-sample", "osc_q0_ns_per_oscillator_sample",
         "osc512_ns_per_oscillator_sample"),
        ("  block 64: ns per oscillator-sample", "osc_q0_b64_ns_per_oscillator_sample",
         "osc512_b64_ns_per_oscillator_sample"),
        ("  quality 0 vs tabosc4~: ns per oscillator-sample", "osc_q0_ns_per_oscillator_sample",
         "tabosc512_ns_per_oscillator_sample"),
        ("  quality 2 vs tabosc4~: ns per oscillator-sample", "osc_q2_ns_per_oscillator_sample",
         "tabosc512_ns_per_oscillator_sample"),
        ("512 oscil, quality 0 vs osc~: CPU s per audio s", "osc_q0_cpu_s_per_audio_s", "osc512_cpu_s_per_audio_s"),
        ("512 oscil, quality 0 vs tabosc4~: CPU s per audio s", "osc_q0_cpu_s_per_audio_s",
         "tabosc512_cpu_s_per_audio_s"),
        ("512 oscil, quality 2 vs tabosc4~: CPU s per audio s", "osc_q2_cpu_s_per_audio_s",
         "tabosc512_cpu_s_per_audio_s"),
        ("64 biquad vs biquad~: ns per filter-sample", "biquad64_ns_per_filter_sample",
         "biquad64_ns_per_filter_sample"),
        ("  whole chain with noise: CPU s per audio s", "biquad64_cpu_s_per_audio_s", "biquad64_cpu_s_per_audio_s"),
        ("64 lopass vs lop~: ns per filter-sample", "lop64_ns_per_filter_sample", "lop64_ns_per_filter_sample"),
        ("  whole chain with noise: CPU s per audio s", "lop64_cpu_s_per_audio_s", "lop64_cpu_s_per_audio_s"),
        ("request round trip, one core: engine (pipe transport) us", "roundtrip_pinned_engine_us", None),
        ("  /bin/cat echo, 2048-byte blocks: us", "roundtrip_pinned_cat_us", None),
        ("  framing child (the transport without an engine): us", "roundtrip_pinned_framing_us", None),
        ("request round trip, cores as scheduled: engine us", "roundtrip_free_engine_us", None),
        ("  /bin/cat echo: us", "roundtrip_free_cat_us", None),
        ("  framing child: us", "roundtrip_free_framing_us", None),
    ]
    print("Medians of %d runs (ours: %d, Pd: %d); 'side by side' is the median of the ratios of each run's pair."
          % (count, len(engines), len(pds)))
    print("Costs: ratio above 1 means ours is slower. Values per second: above 1 means ours is faster.\n")
    header = "%-58s %12s %12s %9s %13s" % ("figure", "ours", "Pd", "ours/Pd", "side by side")
    print(header)
    print("-" * len(header))
    for label, ours_key, pd_key in rows:
        o = median([r.get(ours_key) for r in ours])
        if pd_key is None:
            print("%-58s %12s %12s %9s %13s" % (label, fmt(o), "", "", ""))
            continue
        t = median([r.get(pd_key) for r in theirs])
        ratio = o / t if o is not None and t else None
        pairs = [a.get(ours_key) / b.get(pd_key) for a, b in zip(ours, theirs)
                 if a.get(ours_key) is not None and b.get(pd_key)]
        print("%-58s %12s %12s %9s %13s" % (label, fmt(o), fmt(t), fmt(ratio), fmt(median(pairs))))
    for label in ("pinned", "free"):
        e, c, fr = (median([r.get("roundtrip_%s_%s_us" % (label, k)) for r in ours]) for k in
                    ("engine", "cat", "framing"))
        if e and c:
            where = "one core" if label == "pinned" else "cores as scheduled"
            print("\nround trip, %s: engine/cat %.2f (engine - cat %.2f us)" % (where, e / c, e - c), end="")
            if fr:
                print("; engine/framing child %.2f (%.2f us)" % (e / fr, e - fr), end="")
            print()
    for i, run in enumerate(pds):
        for name, r in run.items():
            if "error" in r:
                failures.append("Pd run %d, %s: %s" % (i + 1, name, r["error"]))
    if scs:
        print("\nscsynth (non-real-time) Osc.ar on a 2048-point wavetable, less the same score with K2A.ar:")
        print(header)
        print("-" * len(header))
        for label, ours_key, sc_key in (
                ("512 oscil quality 0 vs Osc, block 512: ns per oscillator-sample",
                 "osc_q0_ns_per_oscillator_sample", "sc_osc_b512_ns_per_oscillator_sample"),
                ("  block 64", "osc_q0_b64_ns_per_oscillator_sample", "sc_osc_b64_ns_per_oscillator_sample")):
            o = median([r.get(ours_key) for r in ours])
            t = median([r.get(sc_key) for r in scs])
            ratio = o / t if o is not None and t else None
            pairs = [a.get(ours_key) / b.get(sc_key) for a, b in zip(ours, scs)
                     if a.get(ours_key) is not None and b.get(sc_key)]
            print("%-58s %12s %12s %9s %13s" % (label, fmt(o), fmt(t), fmt(ratio), fmt(median(pairs))))
    for line in failures:
        print("FAILED " + line)
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "generate":
        generate(argv[2])
        return 0
    if len(argv) == 4 and argv[1] == "run-pd":
        run_pd(argv[2], argv[3])
        return 0
    if len(argv) == 4 and argv[1] == "run-sc":
        run_sc(argv[2], argv[3])
        return 0
    if len(argv) == 3 and argv[1] == "summarize":
        return summarize(argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
