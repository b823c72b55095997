"""Turns the bench's results into a Markdown report and a PNG chart."""

import statistics
from collections import defaultdict

import measure

# Goal for ours against the fastest peer, by CPU count; "all" means every CPU of the machine.
SPEEDUP_GOALS = {1: 1.2, 2: 1.8}
SPEEDUP_GOAL_ALL = 5.0
LIMIT_GOAL = 1.3
RSS_GOAL_MIB = 64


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


def _wholerun_section(result):
    whole = result.get("wholerun")
    if not whole:
        return ""
    text = "## Whole run under wine (installer corpus)\n\n"
    if whole.get("skipped"):
        return text + f"Not run: {whole['skipped']}\n"
    rows = [[r["label"], f"{r['median']:.3f}", f"{r['min']:.3f}",
             f"{r['rss_kib'] / 1024:.1f}" if r.get("rss_kib") else "n/a", r.get("note", "")]
            for r in whole["rows"]]
    text += _table(["what", "median s", "min s", "peak RSS MiB", "note"], rows)
    return text + "\n" + "\n".join(whole.get("notes", [])) + "\n"


def markdown(result):
    cases, limits = _cases(result), _limits(result)
    m = result["machine"]
    out = ["# Extraction benchmark\n",
           f"{m['cpus']} CPUs ({m['cpu_model']}), Linux {m['kernel']}; "
           f"{result['reps']} repetitions per case{'; quick run (small corpora)' if result['quick'] else ''}.",
           f"Load before: `{result['before']['uptime']}`; after: `{result['after']['uptime']}`.\n",
           "Times are wall seconds; CPU is user + system seconds; RSS is the largest peak "
           "resident set seen; peer/ours > 1 means ours is faster. The limit is inflating every "
           "member in memory with the faster of zlib and libdeflate (with its CRC-32) plus "
           "writing the inflated tree, each on the same CPUs.\n",
           "## Corpora\n",
           _table(["corpus", "files", "MB", "archive MB", "file list"],
                  [[k, str(v["files"]), f"{v['bytes'] / 1e6:.0f}", f"{v['archive_bytes'] / 1e6:.0f}",
                    v["fingerprint"]] for k, v in result["corpora"].items()]),
           "## Goals\n",
           _table(["corpus", "target", "CPUs", "ours s", "fastest peer s", "speedup (goal)",
                   "limit s", "ours / limit", "ours RSS MiB (< 64)"],
                  _goal_rows(result, cases, limits)),
           "## Every tool\n"]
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
    out.append(_sizes_section(result))
    out.append(_wholerun_section(result))
    if result["failures"]:
        out.append("## Failures\n")
        out.append(_table(["corpus", "target", "CPUs", "tool", "problem"],
                          [[f["corpus"], f["target"], str(f["threads"]), f["tool"],
                            f["problem"].replace("|", "/").replace("\n", " ")]
                           for f in result["failures"]]))
    return "\n".join(out)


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
