"""Turns the bench's results into a Markdown report and a PNG chart."""

import statistics
from collections import defaultdict

import measure

# Goal for ours against the fastest peer, by CPU count; "all" means every CPU of the machine.
SPEEDUP_GOALS = {1: 1.2, 2: 1.8}
SPEEDUP_GOAL_ALL = 5.0
LIMIT_GOAL = 1.3
RSS_GOAL_MIB = 64
# Packing: on all CPUs at least this much faster than 7zz -tzip on all CPUs, with an archive
# no larger; on one, no slower than zip -6 with an archive no larger than zip -9's; peak RSS
# under the base plus so much per thread.
PACK_SPEEDUP_GOAL = 1.5
PACK_RSS_BASE_MIB, PACK_RSS_PER_THREAD_MIB = 64, 16
# LZMA: on all CPUs at least this much faster than 7zz -tzip -mm=LZMA -mx9 with an
# archive no larger, peak RSS under the base plus so much per thread; extraction on all CPUs at
# least this much faster than 7zz x of 7-Zip's solid .7z, and on 2 CPUs no slower.
LZMA_PACK_SPEEDUP_GOAL = 1.5
LZMA_RSS_BASE_MIB, LZMA_RSS_PER_THREAD_MIB = 64, 64
LZMA_EXTRACT_GOAL_ALL, LZMA_EXTRACT_GOAL_2 = 5.0, 1.0


def _cases(result):
    """{(corpus, target, threads): {tool: Summary}}, in the order the run made them."""
    grouped = defaultdict(lambda: defaultdict(list))
    for s in result["samples"]:
        grouped[(s["corpus"], s["target"], s["threads"])][s["tool"]].append(
            measure.Sample(s["wall"], s["cpu"], s["rss_kib"], s["rc"]))
    return {case: {tool: measure.summarise(v) for tool, v in tools.items()}
            for case, tools in grouped.items()}


def _limits(result):
    grouped = defaultdict(list)
    for entry in result["limits"]:
        grouped[(entry["corpus"], entry["target"], entry["threads"])].append(entry)
    out = {}
    for case, entries in grouped.items():
        med = {k: statistics.median(e[k] for e in entries)
               for k in ("inflate_zlib", "inflate_libdeflate", "write", "write_renamed")
               if all(k in e for e in entries)}
        # The faster inflater: ours inflates with libdeflate where zlib would be slower.
        med["inflate"] = min(med["inflate_zlib"], med.get("inflate_libdeflate", med["inflate_zlib"]))
        med["limit"] = med["inflate"] + med["write"]
        out[case] = med
    return out


def _goal(threads, all_cpus):
    return SPEEDUP_GOAL_ALL if threads == all_cpus and threads > 2 else SPEEDUP_GOALS.get(threads)


def _peers(tools):
    return {t: s for t, s in tools.items() if t not in ("ours", "copy tree")}


def _mark(ok):
    return "" if ok is None else (" ✓" if ok else " ✗")


def _goal_rows(result, cases, limits):
    all_cpus = result["machine"]["cpus"]
    rows = []
    for case, tools in cases.items():
        peers = _peers(tools)
        ours = tools.get("ours")
        best = min(peers.items(), key=lambda kv: kv[1].median) if peers else None
        limit = limits.get(case, {}).get("limit")
        goal = _goal(case[2], all_cpus)
        cells = [case[0], case[1], str(case[2])]
        cells.append(f"{ours.median:.3f}" if ours else "n/a")
        cells.append(f"{best[0]} {best[1].median:.3f}" if best else "n/a")
        if ours and best:
            speedup = best[1].median / ours.median
            cells.append(f"{speedup:.2f}× (≥ {goal}×){_mark(speedup >= goal if goal else None)}")
        else:
            cells.append(f"n/a (≥ {goal}×)")
        cells.append(f"{limit:.3f}" if limit else "n/a")
        if ours and limit:
            ratio = ours.median / limit
            cells.append(f"{ratio:.2f} (≤ {LIMIT_GOAL}){_mark(ratio <= LIMIT_GOAL)}")
        else:
            cells.append("n/a")
        if ours:
            mib = ours.rss_kib / 1024
            cells.append(f"{mib:.1f}{_mark(mib < RSS_GOAL_MIB)}")
        else:
            cells.append("n/a")
        rows.append(cells)
    return rows


def _table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines) + "\n"


def _sizes_section(result):
    rows = []
    for s in result["sizes"]:
        if s["bytes"] is None:
            rows.append([s["label"], "not built", "", f"< {s['goal_kib']} KiB" if s["goal_kib"]
                         else ""])
            continue
        stripped = s.get("stripped")
        goal = s["goal_kib"]
        shipped = stripped or s["bytes"]
        rows.append([s["label"], f"{s['bytes'] / 1024:.1f} KiB",
                     f"{stripped / 1024:.1f} KiB" if stripped else "n/a",
                     f"< {goal} KiB{_mark(shipped / 1024 < goal)}" if goal else ""])
    return "## Sizes\n\n" + _table(["file", "as built", "stripped", "goal"], rows)


def _wholerun_section(result, key="wholerun", title="Whole run under wine (installer corpus)"):
    whole = result.get(key)
    if not whole:
        return ""
    text = f"## {title}\n\n"
    if whole.get("skipped"):
        return text + f"Not run: {whole['skipped']}\n"
    rows = [[r["label"], f"{r['median']:.3f}", f"{r['min']:.3f}",
             f"{r['rss_kib'] / 1024:.1f}" if r.get("rss_kib") else "n/a", r.get("note", "")]
            for r in whole["rows"]]
    text += _table(["what", "median s", "min s", "peak RSS MiB", "note"], rows)
    return text + "\n" + "\n".join(whole.get("notes", [])) + "\n"


def _pack_cases(result):
    """{corpus: {tool: Summary}} of the packing runs."""
    grouped = defaultdict(lambda: defaultdict(list))
    for s in result.get("pack_samples", []):
        grouped[s["corpus"]][s["tool"]].append(
            measure.Sample(s["wall"], s["cpu"], s["rss_kib"], s["rc"]))
    return {corpus: {tool: measure.summarise(v) for tool, v in tools.items()}
            for corpus, tools in grouped.items()}


def _packing_section(result):
    cases = _pack_cases(result)
    if not cases:
        return ""
    sizes = result.get("pack_sizes", {})
    all_cpus = max(result["threads"])
    ours_all, ours_one = f"ours {all_cpus} CPU", "ours 1 CPU"
    sevenzip, zip6, zip9 = f"7zz -tzip {all_cpus} CPU", "zip -6", "zip -9"

    def size(corpus, tool):
        return sizes.get(f"{corpus}|{tool}")

    def mb(value):
        return f"{value / 1e6:.2f}" if value else "n/a"

    out = ["## Packing\n",
           "Each tool packs the corpus tree into a file on disk (`sfxpack --dir` the whole "
           "installer; its archive entry's size is counted), on the CPUs given, round-robin, "
           "`sync` before each run. Each output's first run is checked: every file with its "
           "size and CRC-32 (7-Zip's own format is there for its size and not checked).\n",
           "### Packing goals, default level\n"]
    rows = []
    for corpus, tools in cases.items():
        cells = [corpus]
        a, z = tools.get(ours_all), tools.get(sevenzip)
        if a and z:
            speedup = z.median / a.median
            cells.append(f"{a.median:.2f} / {z.median:.2f} = {speedup:.2f}× "
                         f"(≥ {PACK_SPEEDUP_GOAL}×){_mark(speedup >= PACK_SPEEDUP_GOAL)}")
        else:
            cells.append("n/a")
        sa, sz = size(corpus, ours_all), size(corpus, sevenzip)
        cells.append(f"{mb(sa)} / {mb(sz)}{_mark(sa <= sz) if sa and sz else ''}")
        o, z6 = tools.get(ours_one), tools.get(zip6)
        cells.append(f"{o.median:.2f} / {z6.median:.2f}{_mark(o.median <= z6.median)}"
                     if o and z6 else "n/a")
        so, s9 = size(corpus, ours_one), size(corpus, zip9)
        cells.append(f"{mb(so)} / {mb(s9)}{_mark(so <= s9) if so and s9 else ''}")
        worst = []
        for tool, summary in tools.items():
            if tool.startswith("ours"):
                threads = next(t["threads"] for t in result["pack_samples"] if t["tool"] == tool)
                goal = PACK_RSS_BASE_MIB + PACK_RSS_PER_THREAD_MIB * threads
                worst.append(summary.rss_kib / 1024 < goal)
        cells.append(("all under" + _mark(all(worst))) if worst else "n/a")
        rows.append(cells)
    out.append(_table(["corpus", f"all CPUs: ours / 7zz -tzip s (speedup)",
                       "all CPUs: ours / 7zz MB", "1 CPU: ours / zip -6 s",
                       "1 CPU: ours / zip -9 MB",
                       f"ours RSS < {PACK_RSS_BASE_MIB} + {PACK_RSS_PER_THREAD_MIB}/thread MiB"],
                      rows))
    out.append("### Every packer\n")
    rows = []
    for corpus, tools in cases.items():
        base = tools.get(ours_all)
        for tool, summary in tools.items():
            threads = next(t["threads"] for t in result["pack_samples"]
                           if t["tool"] == tool and t["corpus"] == corpus)
            rss = summary.rss_kib / 1024
            rss_cell = f"{rss:.1f}"
            if tool.startswith("ours"):
                rss_cell += _mark(rss < PACK_RSS_BASE_MIB + PACK_RSS_PER_THREAD_MIB * threads)
            rows.append([corpus, tool, str(threads), f"{summary.median:.2f}",
                         f"{summary.minimum:.2f}", f"{summary.cpu:.2f}", rss_cell,
                         mb(size(corpus, tool)),
                         f"{summary.median / base.median:.2f}" if base and tool != ours_all
                         else ""])
    out.append(_table(["corpus", "tool", "CPUs", "median s", "min s", "CPU s", "peak RSS MiB",
                       "archive MB", f"time / {ours_all}"], rows))
    return "\n".join(out)


def _grouped(samples):
    """{corpus: {(tool, threads): Summary}}."""
    grouped = defaultdict(lambda: defaultdict(list))
    for s in samples:
        grouped[s["corpus"]][(s["tool"], s["threads"])].append(
            measure.Sample(s["wall"], s["cpu"], s["rss_kib"], s["rc"]))
    return {c: {k: measure.summarise(v) for k, v in tools.items()} for c, tools in grouped.items()}


def _deflate_goal_section(result):
    """Each Deflate level measured on all CPUs against 7zz -tzip (its default, Deflate)."""
    cases = _pack_cases(result)
    sizes = result.get("pack_sizes", {})
    all_cpus = max(result["threads"])
    sevenzip = f"7zz -tzip {all_cpus} CPU"
    rows = []
    for corpus, tools in cases.items():
        z, zsize = tools.get(sevenzip), sizes.get(f"{corpus}|{sevenzip}")
        if not z or not zsize:
            continue
        levels = {7: f"ours {all_cpus} CPU"}
        for tool in tools:
            if tool.startswith("ours level ") and tool.endswith(f", {all_cpus} CPU"):
                levels[int(tool.split()[2].rstrip(","))] = tool
        for level, tool in sorted(levels.items()):
            ours, size = tools.get(tool), sizes.get(f"{corpus}|{tool}")
            if not ours or not size:
                continue
            speedup = z.median / ours.median
            both = speedup >= PACK_SPEEDUP_GOAL and size <= zsize
            rows.append([corpus, str(level) + (" (default)" if level == 7 else ""),
                         f"{ours.median:.2f} / {z.median:.2f} = {speedup:.2f}×",
                         f"{size / 1e6:.2f} / {zsize / 1e6:.2f} ({(size / zsize - 1) * 100:+.2f} %)",
                         _mark(both).strip()])
    if not rows:
        return ""
    return ("### Deflate goal: a level at least 1.5× faster than 7zz -tzip and no larger\n\n" +
            _table(["corpus", "level", f"all CPUs: ours / 7zz -tzip s", "ours / 7zz MB",
                    "both"], rows))


def _lzma_section(result):
    lz = result.get("lzma")
    if not lz or not lz.get("pack_samples"):
        return ""
    all_cpus = max(result["threads"])
    packs, extracts, sizes = _grouped(lz["pack_samples"]), _grouped(lz["extract_samples"]), \
        lz["sizes"]
    ours, ours_deflate = f"ours lzma {all_cpus} CPU", f"ours deflate {all_cpus} CPU"
    zip_lzma, sevenz = f"7zz -tzip -mm=LZMA -mx9 {all_cpus} CPU", f"7zz -t7z -mx9 {all_cpus} CPU"
    out = ["## LZMA\n",
           "`sfxpack --dir --method lzma` beside 7-Zip's ZIP with LZMA members at -mx9, 7-Zip's "
           "solid .7z at -mx9 (what its installers carry) and xz -9 of a tar; ours with Deflate "
           "at its default for the choice of method. Packing into a file on disk; extraction "
           "into a fresh folder on disk. Each output's first run is checked (every file, size and "
           "CRC-32).\n", "### LZMA goals\n"]
    rows = []
    for corpus, tools in packs.items():
        a, z = tools.get((ours, all_cpus)), tools.get((zip_lzma, all_cpus))
        sa, sz = sizes.get(f"{corpus}|{ours}"), sizes.get(f"{corpus}|{zip_lzma}")
        cells = [corpus]
        cells.append(f"{sa / 1e6:.2f} / {sz / 1e6:.2f} ({(sa / sz - 1) * 100:+.2f} %)"
                     f"{_mark(sa <= sz)}" if sa and sz else "n/a")
        if a and z:
            speedup = z.median / a.median
            cells.append(f"{a.median:.2f} / {z.median:.2f} = {speedup:.2f}× "
                         f"(≥ {LZMA_PACK_SPEEDUP_GOAL}×){_mark(speedup >= LZMA_PACK_SPEEDUP_GOAL)}")
            goal = LZMA_RSS_BASE_MIB + LZMA_RSS_PER_THREAD_MIB * all_cpus
            cells.append(f"{a.rss_kib / 1024:.0f} (< {goal}){_mark(a.rss_kib / 1024 < goal)}")
        else:
            cells += ["n/a", "n/a"]
        ex = extracts.get(corpus, {})
        for threads, goal in ((all_cpus, LZMA_EXTRACT_GOAL_ALL), (2, LZMA_EXTRACT_GOAL_2)):
            o = ex.get(("ours, our LZMA installer", threads))
            p = ex.get(("7zz x, 7zz's .7z", threads))
            if o and p:
                speedup = p.median / o.median
                cells.append(f"{o.median:.2f} / {p.median:.2f} = {speedup:.2f}× "
                             f"(≥ {goal}×){_mark(speedup >= goal)}")
            else:
                cells.append("n/a")
        rows.append(cells)
    out.append(_table(["corpus", "size: ours / 7zz zip LZMA MB",
                       "pack, all CPUs: ours / 7zz zip LZMA s", "ours peak RSS MiB",
                       f"extract, {all_cpus} CPUs: ours / 7zz x .7z s",
                       "extract, 2 CPUs: ours / 7zz x .7z s"], rows))
    out.append("### LZMA packing\n")
    rows = []
    for corpus, tools in packs.items():
        for (tool, threads), s in tools.items():
            size = sizes.get(f"{corpus}|{tool}")
            rows.append([corpus, tool, str(threads), f"{s.median:.2f}", f"{s.minimum:.2f}",
                         f"{s.cpu:.1f}", f"{s.rss_kib / 1024:.0f}",
                         f"{size / 1e6:.2f}" if size else "n/a", str(s.runs)])
    out.append(_table(["corpus", "packer", "CPUs", "median s", "min s", "CPU s",
                       "peak RSS MiB", "archive MB", "runs"], rows))
    out.append("### LZMA extraction\n")
    rows = []
    for corpus, tools in extracts.items():
        for (tool, threads), s in sorted(tools.items(), key=lambda kv: (-kv[0][1], kv[0][0])):
            rows.append([corpus, tool, str(threads), f"{s.median:.3f}", f"{s.minimum:.3f}",
                         f"{s.cpu:.2f}", f"{s.rss_kib / 1024:.0f}"])
    out.append(_table(["corpus", "extractor, archive", "CPUs", "median s", "min s", "CPU s",
                       "peak RSS MiB"], rows))
    out.append("### The method: Deflate or LZMA\n")
    rows = []
    for corpus, tools in packs.items():
        d, l = tools.get((ours_deflate, all_cpus)), tools.get((ours, all_cpus))
        sd, sl = sizes.get(f"{corpus}|{ours_deflate}"), sizes.get(f"{corpus}|{ours}")
        ex = extracts.get(corpus, {})
        cells = [corpus, f"{sd / 1e6:.2f} / {sl / 1e6:.2f} ({(sl / sd - 1) * 100:+.1f} %)"
                 if sd and sl else "n/a",
                 f"{d.median:.2f} / {l.median:.2f}" if d and l else "n/a"]
        for threads in (2, all_cpus):
            xd = ex.get(("ours, our Deflate installer", threads))
            xl = ex.get(("ours, our LZMA installer", threads))
            cells.append(f"{xd.median:.2f} / {xl.median:.2f}" if xd and xl else "n/a")
        rows.append(cells)
    out.append(_table(["corpus", "archive: Deflate / LZMA MB", "pack, all CPUs: Deflate / LZMA s",
                       "extract, 2 CPUs: Deflate / LZMA s",
                       f"extract, {all_cpus} CPUs: Deflate / LZMA s"], rows))
    return "\n".join(out)


def markdown(result):
    cases, limits = _cases(result), _limits(result)
    m = result["machine"]
    out = ["# Packing and extraction benchmark\n",
           f"{m['cpus']} CPUs ({m['cpu_model']}), Linux {m['kernel']}; "
           f"{result['reps']} repetitions per case{'; quick run (small corpora)' if result['quick'] else ''}.",
           f"Load before: `{result['before']['uptime']}`; after: `{result['after']['uptime']}`.\n",
           "Times are wall seconds; CPU is user + system seconds; RSS is the largest peak "
           "resident set seen; peer/ours > 1 means ours is faster. The limit is inflating every "
           "member in memory with the faster of zlib and libdeflate (with its CRC-32) plus "
           "writing the inflated tree, each on the same CPUs.\n",
           "## Corpora\n",
           _table(["corpus", "files", "MB", "archive MB (zip)", "file list"],
                  [[k, str(v["files"]), f"{v['bytes'] / 1e6:.0f}",
                    f"{v['archive_bytes'] / 1e6:.0f}" if v["archive_bytes"] else "none (packing only)",
                    v["fingerprint"]] for k, v in result["corpora"].items()]),
           _packing_section(result), _deflate_goal_section(result), _lzma_section(result)]
    if cases:
        out += _extraction_sections(result, cases, limits)
    out.append(_sizes_section(result))
    out.append(_wholerun_section(result))
    out.append(_wholerun_section(result, "wine_extract",
                                 "Extraction under wine (the Windows engine)"))
    if result["failures"]:
        out.append("## Failures\n")
        out.append(_table(["corpus", "target", "CPUs", "tool", "problem"],
                          [[f["corpus"], f["target"], str(f["threads"]), f["tool"],
                            f["problem"].replace("|", "/").replace("\n", " ")]
                           for f in result["failures"]]))
    return "\n".join(out)


def _extraction_sections(result, cases, limits):
    out = ["## Extraction goals\n",
           _table(["corpus", "target", "CPUs", "ours s", "fastest peer s", "speedup (goal)",
                   "limit s", "ours / limit", "ours RSS MiB (< 64)"],
                  _goal_rows(result, cases, limits)),
           "## Every extractor\n"]
    rows = []
    for case, tools in cases.items():
        ours = tools.get("ours")
        for tool, s in tools.items():
            ratio = f"{s.median / ours.median:.2f}" if ours and tool != "ours" else ""
            rows.append([case[0], case[1], str(case[2]), tool, f"{s.median:.3f}",
                         f"{s.minimum:.3f}", f"{s.cpu:.3f}", f"{s.rss_kib / 1024:.1f}", ratio])
    out.append(_table(["corpus", "target", "CPUs", "tool", "median s", "min s", "CPU s",
                       "peak RSS MiB", "peer/ours"], rows))
    out.append("## Limits\n")
    out.append(_table(["corpus", "target", "CPUs", "inflate zlib s", "inflate libdeflate s",
                       "write tree s", "write via temp name + rename s",
                       "limit s (faster inflate + write)"],
                      [[c[0], c[1], str(c[2]), f"{v['inflate_zlib']:.3f}",
                        f"{v['inflate_libdeflate']:.3f}", f"{v['write']:.3f}",
                        f"{v['write_renamed']:.3f}" if "write_renamed" in v else "n/a",
                        f"{v['limit']:.3f}"] for c, v in limits.items()]))
    if result.get("ours_memory"):
        out.append("## Memory of ours\n")
        out.append("One more run per corpus on all CPUs into /dev/shm, /proc polled every 10 ms: "
                   "the peak resident set splits into anonymous memory and resident pages of "
                   "mapped files (the archive).\n")
        out.append(_table(["corpus", "archive MiB", "peak RSS MiB", "anonymous MiB",
                           "mapped files MiB"],
                          [[m["corpus"], f"{m['archive_bytes'] / 2**20:.0f}",
                            f"{m['rss_kib'] / 1024:.0f}", f"{m['anon_kib'] / 1024:.0f}",
                            f"{m['file_kib'] / 1024:.0f}"] for m in result["ours_memory"]]))
    return out


def chart(result, path):
    """Median wall time per tool, one panel per corpus and target, bars grouped by CPU count,
    the limit as a black tick. Returns the path, or None without matplotlib."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return None
    cases, limits = _cases(result), _limits(result)
    corpora = list(dict.fromkeys(c[0] for c in cases))
    targets = list(dict.fromkeys(c[1] for c in cases))
    threads = list(dict.fromkeys(c[2] for c in cases))
    tools = list(dict.fromkeys(t for v in cases.values() for t in v))
    if not corpora:
        return None
    fig, axes = plt.subplots(len(corpora), len(targets), squeeze=False,
                             figsize=(6 * len(targets), 3.2 * len(corpora)))
    width = 0.8 / max(1, len(tools))
    for i, corpus in enumerate(corpora):
        for j, target in enumerate(targets):
            ax = axes[i][j]
            for k, tool in enumerate(tools):
                xs, ys = [], []
                for x, t in enumerate(threads):
                    s = cases.get((corpus, target, t), {}).get(tool)
                    if s:
                        xs.append(x + k * width)
                        ys.append(s.median)
                ax.bar(xs, ys, width, label=tool)
            for x, t in enumerate(threads):
                lim = limits.get((corpus, target, t), {}).get("limit")
                if lim:
                    ax.hlines(lim, x - width / 2, x + 0.8 - width / 2, colors="black")
            ax.set_xticks([x + 0.4 - width / 2 for x in range(len(threads))])
            ax.set_xticklabels([f"{t} CPU" for t in threads])
            ax.set_ylabel("seconds (median)")
            ax.set_title(f"{corpus} → {target}")
    axes[0][0].legend(fontsize="small", ncol=2)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)
    return path
