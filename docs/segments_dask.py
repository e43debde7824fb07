#!/usr/bin/python3
"""Re-encodes a movie in segments on a Dask cluster and joins the parts without a second
encode, with the source's sound, subtitles, tags, chapters and orientation kept. The steps
of docs/segments.md, with the engine doing the placing, the waiting and the re-running of
tasks.

Usage: segments_dask.py SCHEDULER HELPER MOVIE SEGMENTS OUTPUT [SHARED]
  SCHEDULER  a running scheduler's address (tcp://host:8786) or its scheduler file
             (a path ending in .json, as `dask-scheduler --scheduler-file` writes it)
  HELPER     path of tavrino-media on the workers
  MOVIE      the source movie, at a path every worker can read
  SEGMENTS   how many parts to cut it into
  OUTPUT     the joined movie (.mp4 or .mov), at a path the workers can write
  SHARED     the folder for the parts, on storage every worker sees (default: a folder
             beside OUTPUT named after it, removed again when the run leaves it empty)

Prints one JSON line: the output, the parts and the seconds taken. The machine that runs
this script needs the client module and ffprobe; every worker needs the client module,
numpy, the helper and the ffmpeg and ffprobe tools. Run it with Debian's python3, which has
python3-distributed and python3-numpy. The module is importable as installed by the
.deb; from a checkout, put its folder on the path of this script and of every worker:
PYTHONPATH=clients/python.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time

from distributed import Client

import tavrino_media as tm


def cut_points(helper, movie, segments):
    """(index, start, end) for each part: an even split of the duration, each cut moved to
    the nearest frame time, the first part open at its start and the last at its end."""
    duration = tm.probe(movie, binary=helper)["duration"]
    listed = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "packet=pts_time", "-of", "csv=p=0", movie],
                            check=True, stdout=subprocess.PIPE, text=True).stdout
    times = sorted(float(t) for t in listed.split() if t not in ("", "N/A"))
    cuts = []
    for k in range(1, segments):
        wanted = duration * k / segments
        best = min((t for t in times if t > 0), key=lambda t: abs(t - wanted), default=None)
        if best is not None and (not cuts or best > cuts[-1]):
            cuts.append(best)
    bounds = [None] + cuts + [None]
    return [(i, bounds[i], bounds[i + 1]) for i in range(len(bounds) - 1)]


def process(frame):
    """The work done on every picture; here, its luma inverted."""
    frame.y[:] = 255 - frame.y


def render_part(helper, movie, index, start, end, shared):
    """One task: decode the range, process its frames, encode them with everything of the
    source's but its pictures (`source=`: sound, subtitles, tags, chapters, orientation) as
    one part of the whole (`source_part=True`: each of the source's sound packets goes into
    exactly one part, so the joined parts have its sound packet for packet). The part is written
    under a name of its own and renamed when complete, so a task that dies half-way, or
    runs twice, never leaves a half part where the join looks."""
    final = os.path.join(shared, "part%03d.mp4" % index)
    if os.path.exists(final):
        return final  # an earlier run of this task finished before it was lost
    partial = os.path.join(shared, ".part%03d.%s.%d.partial.mp4" % (index, socket.gethostname(), os.getpid()))
    try:
        with tm.decode(movie, start=start, end=end, no_audio=True, binary=helper) as frames:
            with tm.encode(partial, frames.header, codec="h264", source=movie, source_part=True,
                           binary=helper) as out:
                for frame in frames:
                    process(frame)
                    out.write(frame)
        os.replace(partial, final)
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise
    return final


def _probe(path, entries):
    return json.loads(subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_entries", entries, path],
                                     check=True, stdout=subprocess.PIPE, text=True).stdout)


def _metadata_value(text):
    """A value as the ffmpeg tool's metadata files write it: = ; # \\ and line ends escaped."""
    return "".join("\\" + c if c in "=;#\\\n" else c for c in text)


def tags_and_chapters(parts):
    """The text of a metadata file for the ffmpeg tool with what its concat reader does not
    keep: the first part's tags (the source's, from `source=`), and the chapters of every
    part moved by the length of the parts before it. A chapter that runs across a cut is
    in both parts, each with its share, and becomes one chapter again."""
    own = {"major_brand", "minor_version", "compatible_brands", "encoder"}  # the writer makes these
    lines = [";FFMETADATA1"]
    tags = _probe(parts[0], "format_tags")["format"].get("tags", {})
    lines += ["%s=%s" % (_metadata_value(k), _metadata_value(v)) for k, v in tags.items() if k not in own]
    chapters, offset = [], 0.0
    for part in parts:
        found = _probe(part, "format=duration:chapter=start_time,end_time:chapter_tags")
        for chapter in found.get("chapters", []):
            start, end = offset + float(chapter["start_time"]), offset + float(chapter["end_time"])
            names = chapter.get("tags", {})
            if chapters and chapters[-1][2] == names and abs(chapters[-1][1] - start) < 1e-3:
                chapters[-1][1] = end
            else:
                chapters.append([start, end, names])
        offset += float(found["format"]["duration"])
    for start, end, names in chapters:
        lines += ["[CHAPTER]", "TIMEBASE=1/1000000", "START=%d" % round(start * 1e6), "END=%d" % round(end * 1e6)]
        lines += ["%s=%s" % (_metadata_value(k), _metadata_value(v)) for k, v in names.items()]
    return "\n".join(lines) + "\n"


def join_parts(parts, output):
    """The last task: the parts in order, by stream copy (their pictures, sound and
    subtitles as they are, so nothing is encoded twice), written under a name of its own
    and renamed when complete. -copyts keeps the parts' own times: without it the ffmpeg
    tool would move the whole movie by the start it guesses for the concat input, which
    the first part's hidden priming packet makes negative. The concat reader keeps
    neither tags nor chapters; they come back from the parts (`tags_and_chapters`)."""
    directory, name = os.path.split(os.path.abspath(output))
    stem, extension = os.path.splitext(name)
    tag = "%s.%d" % (socket.gethostname(), os.getpid())
    listing = os.path.join(directory, ".%s.%s.parts.txt" % (stem, tag))
    metadata = os.path.join(directory, ".%s.%s.metadata.txt" % (stem, tag))
    partial = os.path.join(directory, ".%s.%s.partial%s" % (stem, tag, extension))
    try:
        with open(listing, "w") as out:
            for part in parts:
                # The concat list quotes names in single quotes; a quote inside is '\''.
                out.write("file '%s'\n" % os.path.abspath(part).replace("'", "'\\''"))
        with open(metadata, "w") as out:
            out.write(tags_and_chapters(parts))
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-copyts", "-f", "concat", "-safe", "0",
                        "-i", listing, "-i", metadata, "-map", "0:v", "-map", "0:a?", "-map", "0:s?",
                        "-map_metadata", "1", "-map_chapters", "1", "-movflags", "+use_metadata_tags",
                        "-c", "copy", partial], check=True)
        os.replace(partial, output)
    finally:
        for leftover in (listing, metadata, partial):
            if os.path.exists(leftover):
                os.remove(leftover)
    return output


def main(arguments):
    if len(arguments) not in (5, 6):
        sys.exit(__doc__)
    scheduler, helper, movie, segments, output = arguments[:5]
    movie, output = os.path.abspath(movie), os.path.abspath(output)
    began = time.monotonic()
    # The run's name keys its tasks and its folder of parts, so that nothing of another
    # run (an earlier one, or one on another movie) is taken for this one's.
    run = "%s-%d-%d" % (socket.gethostname(), os.getpid(), int(time.time()))
    parent = os.path.abspath(arguments[5]) if len(arguments) == 6 else output + ".parts"
    shared = os.path.join(parent, run)
    os.makedirs(shared)

    client = Client(scheduler_file=scheduler) if scheduler.endswith(".json") else Client(scheduler)
    with client:
        # A task whose worker dies goes to another worker (the scheduler allows each
        # task three such losses by default); `retries` also repeats a task that raised,
        # for failures of one machine such as a full disk.
        parts = [client.submit(render_part, helper, movie, index, start, end, shared,
                               key="part-%03d-%s" % (index, run), retries=2, pure=False)
                 for index, start, end in cut_points(helper, movie, int(segments))]
        joined = client.submit(join_parts, parts, output, key="join-" + run, retries=2, pure=False)
        result = joined.result()
    shutil.rmtree(shared)
    if len(arguments) == 5:
        try:
            os.rmdir(parent)  # the default folder goes once no other run is using it
        except OSError:
            pass
    print(json.dumps({"output": result, "parts": len(parts), "seconds": round(time.monotonic() - began, 3)}))


if __name__ == "__main__":
    main(sys.argv[1:])
