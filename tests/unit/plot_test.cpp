// The drawing's pure pieces: nice ticks and their labels, the picture
// format of a name, XML escaping and the SVG of a drawing, the pixels of a
// drawing, and the report's page of several sets.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "axis_ticks.h"
#include "cairo_render.h"
#include "coloc_report.h"
#include "drawing.h"
#include "picture_file.h"
#include "svg_writer.h"

namespace {

using namespace qs;

// The rows check two things: the step picked for a range, and what unusable ranges give. From 0 to
// 255 with a count of 6 the step is 50 and six ticks come back; a step of 20 would give thirteen.
// From 0 to 65535 a step of 10000 would give seven, so 20000 is expected, with four ticks. Equal
// ends give one tick; reversed, infinite or not-a-number ends give an empty list.
TEST(NiceTicks, StepsOfOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double low, high;
    int count;
    std::vector<double> ticks;
  };
  const Case cases[] = {
      {0, 255, 6, {0, 50, 100, 150, 200, 250}},
      {0, 65535, 6, {0, 20000, 40000, 60000}},
      {0, 1, 6, {0, 0.2, 0.4, 0.6000000000000001, 0.8, 1}},
      {-0.05, 0.07, 6, {-0.04, -0.02, 0, 0.02, 0.04, 0.06}},
      {3, 3, 6, {3}},
      {0, 0, 6, {0}},
      {5, 1, 6, {}},
      {0, std::numeric_limits<double>::infinity(), 6, {}},
      {std::numeric_limits<double>::quiet_NaN(), 1, 6, {}},
  };
  for (const Case& c : cases) {
    // Names the failing row, since the checks below show just sizes and ticks.
    SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
    const std::vector<double> got = NiceTicks(c.low, c.high, c.count);
    // Stops the test on a wrong length, because the loop indexes both lists by the size of one.
    ASSERT_EQ(got.size(), c.ticks.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.ticks[i], 1e-12);
  }
}

// The step, not the value, sets the decimals: 0.2 asks for one and 0.02 for two, which turns
// 0.6000000000000001 into "0.6" and a rounding remnant near zero into "0.00".
TEST(TickLabel, AsShortAsTheStepAllows) {
  EXPECT_EQ(TickLabel(50000, 10000), "50000");
  EXPECT_EQ(TickLabel(0.6000000000000001, 0.2), "0.6");
  EXPECT_EQ(TickLabel(-0.04, 0.02), "-0.04");
  EXPECT_EQ(TickLabel(-1e-17, 0.02), "0.00");  // never "-0"
  EXPECT_EQ(ShortNumber(0.108315647), "0.1083");
  EXPECT_EQ(ShortNumber(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(PictureFormat, BySuffixInEitherCase) {
  EXPECT_EQ(PictureFormatOf("a.png"), PictureFormat::kPng);
  // The last suffix decides; the one in the directory's name must not.
  EXPECT_EQ(PictureFormatOf("dir.svg/A.PNG"), PictureFormat::kPng);
  EXPECT_EQ(PictureFormatOf("a.Svg"), PictureFormat::kSvg);
  // These fail for different reasons: no dot, a suffix cut short, a known suffix that is not last,
  // an unknown one, and a longer one that begins with a known one.
  for (const char* name : {"", "png", ".pn", "a.png.txt", "a.jpg", "a.svgz"}) {
    EXPECT_FALSE(PictureFormatOf(name)) << name;
  }
}

TEST(Svg, TextStaysTextAndIsEscaped) {
  EXPECT_EQ(XmlEscaped("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
  Drawing d;
  d.width = 30, d.height = 20;
  // Size and colour are left to the defaults, which the expected text shows as 12 and #000000.
  DrawText t{10, 12, "x < 5 & \"y\""};
  t.vertical = true;
  t.anchor = Anchor::kMiddle;
  d.Add(t);
  d.Add(DrawLine{0, 0.125, 29.999, 19, Rgb{0, 90, 255}, 2, true});
  std::string svg;
  ASSERT_TRUE(SvgDocument(d, svg).ok());
  // Vertical text turns about its own anchor point, so the rotation repeats x and y.
  EXPECT_NE(svg.find("<text x=\"10\" y=\"12\" font-size=\"12\" fill=\"#000000\" text-anchor=\"middle\" "
                     "transform=\"rotate(-90 10 12)\">x &lt; 5 &amp; &quot;y&quot;</text>"),
            std::string::npos)
      << svg;
  // Coordinates are rounded to two decimals and lose trailing zeros: 0.125 becomes 0.13 and 29.999
  // becomes 30. The colour is written in hex, 90 as 5a.
  EXPECT_NE(svg.find("<line x1=\"0\" y1=\"0.13\" x2=\"30\" y2=\"19\" stroke=\"#005aff\" stroke-width=\"2\" "
                     "stroke-dasharray=\"6 4\"/>"),
            std::string::npos)
      << svg;
}

TEST(ValidText, MalformedUtf8AndControlsBecomeReplacements) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // Each byte of a malformed sequence gets its own replacement, so three bytes of a surrogate give
  // three. Tab and newline are kept while other controls are replaced. The last row passes its
  // length of 25 because its NUL would otherwise end the string early.
  const Case cases[] = {
      {"plain \xC2\xB7 caf\xC3\xA9 \xF0\x9F\x94\xAC", "plain \xC2\xB7 caf\xC3\xA9 \xF0\x9F\x94\xAC"},
      {"latin-1 caf\xE9.tif", "latin-1 caf" + r + ".tif"},
      {"cut \xE2\x82", "cut " + r + r},
      {"overlong \xC0\xAF \xE0\x80\xAF", "overlong " + r + r + " " + r + r + r},
      {"surrogate \xED\xA0\x80", "surrogate " + r + r + r},
      {"beyond \xF4\x90\x80\x80", "beyond " + r + r + r + r},
      {std::string("nul \0 bell \a tab \t line \n", 25), "nul " + r + " bell " + r + " tab \t line \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidText(c.in), c.out) << c.in;
  // Escaping must also repair the text, or one bad byte would make the XML invalid.
  EXPECT_EQ(XmlEscaped("a\xFF<"), "a" + r + "&lt;");
}

TEST(RenderDrawing, ShapesAndTextLandWhereTheyAreDrawn) {
  Drawing d;
  d.width = 60, d.height = 40;
  d.Add(DrawRect{0, 0, 10, 10, true, Rgb{255, 0, 0}});
  d.Add(DrawImage{20, 0, 20, 10, 2, 1, {0, 255, 0, 0, 0, 255}});  // two cells, drawn sharp
  d.Add(DrawText{2, 35, "Wg", 14});
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(RenderDrawing(d, rgb).ok());
  // Three bytes a pixel without row padding; the index in the lambda below relies on it.
  ASSERT_EQ(rgb.size(), 60u * 40 * 3);
  auto at = [&](int x, int y) {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * 60 + static_cast<size_t>(x)) * 3];
    return Rgb{p[0], p[1], p[2]};
  };
  auto same = [](Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
  EXPECT_TRUE(same(at(5, 5), Rgb{255, 0, 0}));
  // The image's two cells are each ten pixels wide and meet at x = 30. Pixels 29 and 30 must hold
  // the pure colours, which smoothing would blend.
  EXPECT_TRUE(same(at(29, 5), Rgb{0, 255, 0}));
  EXPECT_TRUE(same(at(30, 5), Rgb{0, 0, 255}));
  EXPECT_TRUE(same(at(50, 5), Rgb{255, 255, 255}));
  int inked = 0;
  // The rectangle and image end above row 20, so dark pixels here come from the text. They are
  // counted, not compared, as the glyphs depend on the font installed.
  for (int y = 20; y < 40; ++y) {
    for (int x = 0; x < 30; ++x) inked += at(x, y).r < 128;
  }
  EXPECT_GT(inked, 20);  // the text, through the system's font
  Drawing empty;
  EXPECT_FALSE(RenderDrawing(empty, rgb).ok());
}

TEST(Report, OneSectionASetAndTheFailedSetsQuoted) {
  ReportHeader header{
      "coloc", "0.1", "coloc --report 'r<1>.html' x.tif y.tif", "2026-12-31T18:35:02Z", {{"--seed", "0"}}};
  std::vector<ReportSet> sets(3);
  sets[0].name = "fov01";
  sets[0].table = "label\tpixels\n1\t4\n2\t5\n";
  sets[1].name = "fov<02>";
  // A set with a failure text is listed among the failed ones instead of getting a table.
  sets[1].failure = "x.tif : bad compression & more.";
  sets[2].name = "fov03";
  sets[2].table = "label\tpixels\n7\t8\n";
  std::string html;
  ASSERT_TRUE(ReportHtml(header, sets, html).ok());
  EXPECT_NE(html.find("<code>coloc --report &#39;r&lt;1&gt;.html&#39; x.tif y.tif</code>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>1</td><td>4</td></tr>\n<tr><td>2</td><td>5</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>7</td><td>8</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<h2>Failed sets (1 of 3)</h2>"), std::string::npos);
  EXPECT_NE(html.find("<li>fov&lt;02&gt;: <code>x.tif : bad compression &amp; more.</code></li>"), std::string::npos);
  // The table travels inside the link itself, with tab as %09 and newline as %0A.
  EXPECT_NE(html.find("download=\"fov01.tsv\" href=\"data:text/tab-separated-values;charset=utf-8,"
                      "label%09pixels%0A1%094%0A2%095%0A\""),
            std::string::npos);
  // The page must stand alone, so no web address may appear anywhere in it.
  EXPECT_EQ(html.find("http://"), std::string::npos);
  EXPECT_EQ(html.find("https://"), std::string::npos);
}

TEST(Report, CommandLineQuotedAsAShellNeedsIt) {
  const char* argv[] = {"coloc", "--plot", "a b.png", "it's", "", "x.tif"};
  // A single quote can't stand inside single quotes, so the quoting closes, adds an escaped quote
  // and opens again. The empty argument needs its own pair of quotes or it would vanish.
  EXPECT_EQ(ShellCommandLine(6, argv), "coloc --plot 'a b.png' 'it'\\''s' '' x.tif");
}

}  // namespace
