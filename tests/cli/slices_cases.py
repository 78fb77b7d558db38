"""The slice list and the slice reader through a small driver: the three
sources of names, the four orders, the maxima, every failure in its order;
slices fitted into a frame."""

from run_cases import Case, fails, program


def cases(fx):
    def images(folder, *names, **kw):
        for name in names:
            fx.tiff(f"{folder}/{name}", 1, 1, **kw)

    def listed(folder, names, summary):
        return "".join(f"{folder}/{n}\n" for n in names) + summary + "\n"

    run = program("slices", "list")
    read = program("slices", "read")

    images("case", "b.tif", "a.tif", "B.tif")
    images("num", "s10.tif", "s9.tif", "x.tif", "s-1.tif")
    # The first number of each name: 7, -3, 12, 1.25, 20, none, none, and
    # then the forms that are not numbers or stop early: 0 (not hexadecimal),
    # none ("-inf" is no number), 1 (an exponent without digits), -0.5.
    numeric = {"slice007.tif": 7, "img-3.tif": -3, "z+12a.tif": 12, "s1.25.tif": 1.25, "p2e1.tif": 20,
               "a-b7.tif": None, "scan.tif": None, "h0x10.tif": 0, "n-inf.tif": None, "q1e.tif": 1,
               "m-.5.tif": -0.5}
    images("table", *numeric)
    images("ties", "s1.tif", "s01.tif", "t.tif")
    fx.tiff("sizes/a.tif", 100, 50, bits=8)
    fx.tiff("sizes/b.tif", 60, 80, bits=12)
    fx.mkdir("empty")
    images("text", "a.tif")
    fx.write("text/notes.txt", "some notes\n")
    images("hidden", "a.tif")
    fx.write("hidden/.x", "")

    c = []
    one = "1 1 3 8"
    c += [Case("byte order", run("case", "-"), out=listed("case", ["B.tif", "a.tif", "b.tif"], one)),
          Case("reverse byte order", run("case", "--r"), out=listed("case", ["b.tif", "a.tif", "B.tif"], one))]

    four = "1 1 4 8"
    ascending = ["x.tif", "s-1.tif", "s9.tif", "s10.tif"]
    c += [Case("ascending numbers", run("num", "--n"), out=listed("num", ascending, four))]
    c += [Case(f"descending {arg}", run("num", arg), out=listed("num", ascending[::-1], four))
          for arg in ("--nr", "--rn", "--nrx")]

    def number_order(kv):
        name, value = kv
        return (value is not None, value or 0, name.encode())
    by_number = [name for name, _ in sorted(numeric.items(), key=number_order)]
    c += [Case("first number of each name", run("table", "--n"),
               out=listed("table", by_number, f"1 1 {len(numeric)} 8"))]

    c += [Case("equal numbers in byte order", run("ties", "--n"), out=listed("ties", ["t.tif", "s01.tif", "s1.tif"], one)),
          Case("equal numbers reversed", run("ties", "--nr"), out=listed("ties", ["s1.tif", "s01.tif", "t.tif"], one))]

    c += [fails(f"unknown sorting option {arg}", run("case", arg), f"{arg[1:]} : unknown sorting option.\n")
          for arg in ("--", "--nn", "--x", "--rr", "---")]

    c += [Case("largest width and height from different images", run("sizes", "-"),
               out=listed("sizes", ["a.tif", "b.tif"], "100 80 2 12")),
          Case("a second series does not inherit the maxima", run("sizes", "-", "case", "-"),
               out=listed("sizes", ["a.tif", "b.tif"], "100 80 2 12") + listed("case", ["B.tif", "a.tif", "b.tif"], one)),
          Case("directory with a trailing slash", run("case/", "-"),
               out=listed("case/", ["B.tif", "a.tif", "b.tif"], one))]

    # Inline lists: the words after the '-', in their order, never sorted.
    c += [Case("inline list", run("case", "-b.tif \t a.tif\nb.tif"),
               out=listed("case", ["b.tif", "a.tif", "b.tif"], one)),
          Case("inline name with a leading slash", run("case", "-/a.tif"), out=listed("case/", ["a.tif"], "1 1 1 8")),
          fails("inline list of blanks", run("case", "-  \t"), "  \t : no image file name.\n"),
          fails("inline name missing", run("case", "-a.tif zz.tif"), "case/zz.tif : file not found.\n")]

    # Name files: first word of each line, blank lines skipped, the last
    # line without its newline; 1021 characters to a line at most.
    fx.write("names.txt", "b.tif and more\n\n   \t\n  a.tif\r\nB.tif")
    fx.write("blank.txt", "\n \n\t\n")
    fx.write("longest.txt", "a.tif" + " " * 1016 + "\nb.tif\n")
    fx.write("toolong.txt", "b.tif\na.tif" + " " * 1017 + "\n")
    fx.write("toolong_last.txt", "b.tif\na.tif" + " " * 1017)
    c += [Case("name file", run("case", "names.txt"), out=listed("case", ["b.tif", "a.tif", "B.tif"], one)),
          Case("name file line of 1021 characters", run("case", "longest.txt"),
               out=listed("case", ["a.tif", "b.tif"], "1 1 2 8")),
          fails("name file line of 1022 characters", run("case", "toolong.txt"),
                "toolong.txt : too long line.\n"),
          fails("name file last line too long", run("case", "toolong_last.txt"),
                "toolong_last.txt : too long line.\n"),
          fails("name file without names", run("case", "blank.txt"), "blank.txt : no image file name.\n"),
          fails("name file missing", run("case", "none.txt"), "none.txt : name file not open.\n")]

    # Directory listings that fail.
    c += [fails("directory missing", run("nowhere", "-"), "nowhere : directory not open.\n"),
          fails("empty directory argument", run("", "-"), " : directory not open.\n"),
          fails("only . and ..", run("empty", "-"), "empty : no image file name.\n"),
          fails("a text file beside the images", run("text", "-"), "text/notes.txt : bad magic number.\n"),
          fails("a bad image before a bad sort option", run("text", "--x"),
                "text/notes.txt : bad magic number.\n"),
          fails("a hidden entry is an image too", run("hidden", "-"), "hidden/.x : unexpected end of file.\n")]

    # Paths of any length: a directory argument and an inline word of more
    # than 1024 characters.
    deep = fx.long_path(1024)
    images(deep, "a.tif")
    c += [Case("long directory argument", run(deep, "-"), out=listed(deep, ["a.tif"], "1 1 1 8")),
          Case("long inline word", run(".", "-" + deep + "/a.tif"), out=listed(".", [deep + "/a.tif"], "1 1 1 8"))]

    # The slice reader: each slice overwrites the whole frame.
    fx.tiff("r/full.tif", 3, 2, [1, 2, 3, 4, 5, 6])
    fx.tiff("r/small.tif", 2, 1, [7, 8], bits=4)
    fx.tiff("r/tall.tif", 1, 3, [9, 9, 9])
    fx.tiff(deep + "-r/wide.tif", 4, 1)
    fx.tiff("r/wide_short.tif", 4, 1, strips=[b"\0" * 3])
    frames = "1 2 3\n4 5 6\n" + "7 8 0\n0 0 0\n" + "1 2 3\n4 5 6\n"
    c += [Case("slices fill the frame with zeros", read(3, 2, "r/full.tif", "r/small.tif", "r/full.tif"),
               out=frames),
          fails("slice higher than the frame", read(3, 2, "r/full.tif", "r/tall.tif"),
                "r/tall.tif : bad image size.\n"),
          fails("slice wider than the frame, long path", read(3, 2, deep + "-r/wide.tif"),
                deep + "-r/wide.tif : bad image size.\n"),
          fails("a defect of the slice before its size", read(3, 2, "r/wide_short.tif"),
                "r/wide_short.tif : too few codes.\n")]
    return c
