/*
 * Parses manifests held in string literals and checks what qs::ParseManifest makes of them. One
 * test reads back the sets, copied columns and resolved paths of accepted text; the other compares
 * the exact message for each faulty text.
 */
#include "manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qs::Manifest;

TEST(Manifest, ReadsColumnsInAnyOrderAndCopiesTheOthers) {
  Manifest m;
  // The \xBF escape ends only because "w" is no hex digit; a first column starting with a to f
  // would need a split literal.
  const std::string text =
      "\xEF\xBB\xBFwell\tx\timage\tlabels\ty\tcondition\r\n"
      "A1\tc1.tif\tfov1\t\tc2.tif\tctl\r\n"
      "\r\n"
      "A2\t/abs/x.tif\tfov2\tl.tif\tsub/y.tif\t\r\n";
  ASSERT_TRUE(qs::ParseManifest("exp/sets.tsv", text, m).ok());
  // Copied columns keep header order, and image is among them although it also has its own field.
  EXPECT_EQ(m.copied, (std::vector<std::string>{"well", "image", "condition"}));
  ASSERT_EQ(m.sets.size(), 2u);
  EXPECT_EQ(m.sets[0].line, 2u);
  EXPECT_EQ(m.sets[0].image, "fov1");
  EXPECT_EQ(m.sets[0].x, "c1.tif");
  EXPECT_EQ(m.sets[0].y, "c2.tif");
  EXPECT_EQ(m.sets[0].labels, "");
  EXPECT_EQ(m.sets[0].copied, (std::vector<std::string>{"A1", "fov1", "ctl"}));
  EXPECT_EQ(m.sets[1].line, 4u);
  EXPECT_EQ(m.sets[1].labels, "l.tif");
  EXPECT_EQ(m.sets[1].copied, (std::vector<std::string>{"A2", "fov2", ""}));
  EXPECT_EQ(m.Resolve(m.sets[1].x), "/abs/x.tif");
  EXPECT_EQ(m.Resolve(m.sets[1].y), "exp/sub/y.tif");
  // A manifest in the current folder: the paths as written; no final newline.
  ASSERT_TRUE(qs::ParseManifest("sets.tsv", "image\tx\ty\nf\ta.tif\tb.tif", m).ok());
  EXPECT_EQ(m.Resolve("a.tif"), "a.tif");
  // The same Manifest is parsed into twice, so this also checks that well and condition are gone.
  EXPECT_EQ(m.copied, (std::vector<std::string>{"image"}));
}

TEST(Manifest, NamesTheLineOfEachFault) {
  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {"", "sets.tsv:1: empty manifest."},
      {"\xEF\xBB\xBF\r\n\n", "sets.tsv:1: empty manifest."},
      {"image\tx\ty\n", "sets.tsv:2: no image sets."},
      {"image\tx\n", "sets.tsv:1: no column named y."},
      {"x\ty\n", "sets.tsv:1: no column named image."},
      {"image\ty\tlabels\n", "sets.tsv:1: no column named x."},
      {"image\tx\ty\tx\n", "sets.tsv:1: column x named twice."},
      {"image\tx\ty\t\n", "sets.tsv:1: column 4 has no name."},
      {"image\tx\ty\na\tb\n", "sets.tsv:2: 2 fields where the header names 3."},
      {"image\tx\ty\r\na\tb\tc\r\n\r\nd\te\tf\tg\r\n", "sets.tsv:4: 4 fields where the header names 3."},
      {"image\tx\ty\nf1\ta\tb\nf2\ta\tb\nf1\tc\td\n", "sets.tsv:4: image f1 is also on line 2."},
      {"image\tx\ty\n\ta\tb\n", "sets.tsv:2: the image name is empty."},
      {"image\tx\ty\nf\t\tb\n", "sets.tsv:2: the x path is empty."},
      {"image\tx\ty\nf\ta\t\n", "sets.tsv:2: the y path is empty."},
  };
  for (const Row& row : rows) {
    Manifest m;
    const qs::Status s = qs::ParseManifest("sets.tsv", row.text, m);
    EXPECT_EQ(s.message(), row.message) << row.text;
  }
}

}  // namespace
