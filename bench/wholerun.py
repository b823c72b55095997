"""The whole run under wine: from the installer's start to the launched program's start."""


def run(args, corpus_info, ours, log):
    return {"skipped": "not written yet"}
