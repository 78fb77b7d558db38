"""coloc --batch: the manifest's faults by line, the table of many sets, the
failures of some sets beside the others' rows."""

import os

from coloc_cases import HEADER, TWICE, USAGE
from run_cases import Case, fails, program, tiffgen

COLUMNS = HEADER.rstrip("\n").split("\t", 2)[2]
# A build with pictures and reports (else they are refused by name).
PICTURES = os.environ.get("QS_PICTURES", "1") == "1"
LABEL4 = "4\t1\t2\t4\tnan\tnan\tnan\t1\t1\t1\t2\t0.5\t-0.5\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\n"
EMPTY = "0\t0" + "\tnan" * 19 + "\n"


def head(*copied, random=False):
    line = "\t".join([*copied, "label", "pixels", COLUMNS])
    return line + ("\trandom_rounds\trandom_pearson_mean\trandom_pearson_sd\tp_value" if random else "") + "\n"


def tsv(*lines, end="\n"):
    return "".join("\t".join(line) + end for line in lines)


def cases(fx):
    run = program("coloc", "--batch")
    for folder in ("", "exp/"):
        fx.tiff(folder + "x.tif", 2, 1, [1, 2])
        fx.tiff(folder + "y.tif", 2, 1, [2, 4], bits=16, order="M")
        fx.write(folder + "labels.tif", tiffgen.image(2, 1, [0, 4]))
        fx.write(folder + "none.tif", tiffgen.image(2, 1, [0, 0]))
        fx.tiff(folder + "wide.tif", 3, 1)
        fx.write(folder + "cut.tif", b"II*\0cut")
        fx.tiff(folder + "long.tif", 2, 1, [1, 2], extra_strip_bytes=b"\0")
    header = ("image", "condition", "x", "y", "labels")
    # From a spreadsheet: a byte-order mark, CRLF, the paths relative to the
    # manifest's folder, a set without a region, the copied columns first.
    fx.write("exp/sets.tsv", "\ufeff" + tsv(header, ("fov1", "ctl", "x.tif", "y.tif", ""),
                                             ("fov2", "drug", "x.tif", "y.tif", "labels.tif"),
                                             ("fov3", "drug", "x.tif", "y.tif", "none.tif"), end="\r\n"))
    # Failures among good sets, each message naming the path as written.
    fx.write("exp/some.tsv", tsv(("x", "y", "image", "labels"), ("x.tif", "y.tif", "a", "labels.tif"),
                                 ("cut.tif", "y.tif", "b", ""), ("x.tif", "wide.tif", "c", ""),
                                 ("long.tif", "y.tif", "d", ""), ("x.tif", "y.tif", "e", "labels.tif")))
    fx.write("all_fail.tsv", tsv(("image", "x", "y"), ("p", "cut.tif", "y.tif"), ("q", "x.tif", "wide.tif")))
    fx.write("exp/random.tsv", tsv(("image", "x", "y", "labels"), ("r1", "x.tif", "y.tif", "none.tif"),
                                   ("r2", "x.tif", "y.tif", "")))
    fx.write("costes.tsv", tsv(("image", "x", "y"), ("s", "x.tif", "y.tif")))
    fx.write("exp/absent.tsv", tsv(("image", "x", "y", "labels"), ("a", "x.tif", "y.tif", ""),
                                   ("b", "x.tif", "y.tif", "gone.tif")))
    c = [Case("a manifest from a spreadsheet", run("exp/sets.tsv"),
              out=head("image", "condition") + "fov1\tctl\t" + TWICE + "fov2\tdrug\t" + LABEL4 + "fov3\tdrug\t" +
              EMPTY),
         Case("failing sets among good ones", run("exp/some.tsv"), status=1, out_before_failure=True,
              out=head("image") + "a\t" + LABEL4 + "d\t" + TWICE + "e\t" + LABEL4,
              err="b: cut.tif : unexpected end of file.\nc: image size not match.\n"
                  "d: long.tif : too many codes (warning).\n2 of 5 image sets failed.\n"),
         fails("every set failing", run("all_fail.tsv"),
               "p: cut.tif : unexpected end of file.\nq: image size not match.\n2 of 2 image sets failed.\n"),
         Case("the test: a set without a region has 0 rounds", run("exp/random.tsv", "--randomize", "5"),
              out=head("image", random=True) + "r1\t" + EMPTY.rstrip("\n") + "\t0\tnan\tnan\tnan\n" + "r2\t" +
              TWICE.rstrip("\n") + "\tnan\tnan\tnan\tnan\n"),
         Case("thresholds apply to every set", run("costes.tsv", "--thresholds", "costes,costes"),
              out=head("image") + "s\t" + TWICE),
         Case("thresholds per channel", ["coloc", "--thresholds", "50%,otsu", "--batch", "costes.tsv"],
              out=head("image") + "s\t0\t2\t1.5\t3\t1\t1\t1\t0.6666666666666666\t1\t1\t2\t0.5\t0.5\t2\t0\t1\t4\tnan\t"
              "nan\t0.6666666666666666\t1\n"),
         fails("a path absent: nothing runs", run("exp/absent.tsv"), "exp/absent.tsv:3: gone.tif : not found.\n"),
         fails("no manifest", run("nothing.tsv"), "nothing.tsv : file not open.\n"),
         fails("a directory as the manifest", run("exp"), "exp : is a directory.\n"),
         fails("images beside a manifest", run("costes.tsv", "x.tif", "y.tif"), USAGE),
         fails("labels beside a manifest", run("costes.tsv", "--labels", "labels.tif"),
               "--labels : not taken with --batch (the manifest's labels column).\n"),
         fails("a picture of a batch", run("costes.tsv", "--plot", "p.png"), "--plot : not taken with --batch.\n"),
         fails("a report of a batch into a missing folder", run("costes.tsv", "--report", "none/r.html"),
               "none/r.html : file not open.\n" if PICTURES else "none/r.html : no PNG support in this build.\n"),
         fails("a manifest without its operand", ["coloc", "--batch"], "--batch : missing operand.\n")]
    # The manifest's faults, each naming its line.
    bad = [("empty", "", 1, "empty manifest."),
           ("no y column", tsv(("image", "x"), ("a", "x.tif")), 1, "no column named y."),
           ("no image column", tsv(("x", "y"), ("x.tif", "y.tif")), 1, "no column named image."),
           ("a duplicate name", tsv(("image", "x", "y"), ("a", "x.tif", "y.tif"), ("b", "x.tif", "y.tif"),
                                    ("a", "x.tif", "y.tif")), 4, "image a is also on line 2."),
           ("too few fields", tsv(("image", "x", "y"), ("a", "x.tif", "y.tif"), ("b", "x.tif")), 3,
            "2 fields where the header names 3."),
           ("too many fields", tsv(("image", "x", "y"), ("a", "x.tif", "y.tif", "z")), 2,
            "4 fields where the header names 3."),
           ("only a header", tsv(("image", "x", "y")), 2, "no image sets.")]
    for k, (name, text, line, message) in enumerate(bad):
        fx.write(f"bad{k}.tsv", text)
        c.append(fails(f"manifest: {name}", run(f"bad{k}.tsv"), f"bad{k}.tsv:{line}: {message}\n"))
    return c
