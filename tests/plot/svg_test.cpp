// The SVG writer: well-formed whatever the labels and values, log-log decades,
// no non-finite number; and the small XML checker that the tests rely on.
#include "plot/svg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "support.h"

namespace qv::plot {
namespace {

using test::xml_fault;

// The SVG document of the panels, as write_svg writes it.
std::string svg_of(const std::vector<plot_panel>& panels)
{
    std::FILE* file = test::anonymous_file();
    write_svg(file, panels);
    const std::string svg = test::contents_of(file);
    std::fclose(file);
    return svg;
}

TEST(xml_fault, finds_the_faults_it_is_there_to_find)
{
    struct row {
        const char* xml;
        bool good;
    };
    const row rows[] = {
        {"<svg a=\"1\"><g><line/></g><text>x &amp; y</text></svg>", true},
        {"<?xml version=\"1.0\"?>\n<svg><!-- c --></svg>\n", true},
        {"<svg><g></svg>", false},                // an element never closed
        {"<svg></g></svg>", false},               // end tag without its start
        {"<svg><text>a & b</text></svg>", false}, // a bare ampersand
        {"<svg><text>a < b</text></svg>", false}, // a bare '<'
        {"<svg a=1></svg>", false},               // an unquoted attribute
        {"<svg a=\"1\" a=\"2\"></svg>", false},   // a repeated attribute
        {"<svg a=\"<\"></svg>", false},           // '<' in an attribute value
        {"<svg></svg><svg></svg>", false},        // two roots
        {"", false},                              // nothing
        {"<svg><text>\xB2</text></svg>", false},  // a byte that is not UTF-8
        {"<svg><text>\xC3\xA4</text></svg>", true},
        {"<svg a=\"\x01\"></svg>", false},       // a control character
        {"<svg><text>\xEF\xBF\xBF</text></svg>", false},  // U+FFFF
    };
    for (const row& r : rows) EXPECT_EQ(xml_fault(r.xml).empty(), r.good) << r.xml << ": " << xml_fault(r.xml);
}

TEST(write_svg, is_well_formed_with_awkward_labels_and_values)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    plot_panel awkward{"A & B <\"quoted\"> 'x'", "f (Hz) < 1e4", "PSD & co", {}};
    awkward.series.push_back({"zeros, NaN & inf", {1, 2, 3, 4, 5, 6}, {1, 0, 2, nan, inf, -1}, "#d62728", true, true, 1.8});
    awkward.series.push_back({"<none>", {}, {}, "black", false, false, 1.8});
    plot_panel plain{"plain", "x", "y", {}};
    plain.series.push_back({"line", {20, 2000}, {0.026, 0.16}, "#1f77b4", false, false, 1.8});
    const std::string svg = svg_of({awkward, plain});
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf\""), std::string::npos);
    EXPECT_NE(svg.find(">A &amp; B &lt;&quot;quoted&quot;&gt; &apos;x&apos;<"), std::string::npos);
    // The plain panel's x axis runs from 20 to 2000: the decades 100 and 1000
    // are labelled, 10 and 10000 lie outside. Its y axis runs from 0.02 to
    // 0.2, less than two decades: 0.1 and 2 and 5 times the decades labelled.
    for (const char* label : {">100<", ">1000<", ">0.02<", ">0.05<", ">0.1<", ">0.2<"}) {
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
    for (const char* label : {">10<", ">10000<", ">0.01<"}) {
        EXPECT_EQ(svg.find(label), std::string::npos) << label;
    }
    // The awkward series breaks at its zero and non-finite points: a polyline
    // for the first point, one for the third, none after; markers only at
    // those two, the points above 0.
    std::size_t polylines = 0, circles = 0;
    for (std::size_t at = 0; (at = svg.find("<polyline", at)) != std::string::npos; ++at) ++polylines;
    for (std::size_t at = 0; (at = svg.find("<circle", at)) != std::string::npos; ++at) ++circles;
    EXPECT_EQ(polylines, 3u);  // two of the awkward series, one of the plain one
    EXPECT_EQ(circles, 2u);
}

// The axis reaches from the nearest m 10^e below the least value. At a least
// value of exactly 1e-4 (a PSD of 0.0001 G^2/Hz) the decade 1e-04 is the axis
// end; just below it (the next double down), 9e-05. An inexact power of ten,
// or a logarithm rounded up to -4, once made that end log10(0), and the grid
// lines then ran without end: each plot here is written in a thread of its
// own, and one that does not finish within 60 s (a thousand times a plot's
// time) ends the test.
TEST(write_svg, axis_ends_at_and_just_below_a_power_of_ten)
{
    struct row {
        double least;
        const char* first_label;   // the lowest labelled decade
        const char* absent_label;  // the decade below, outside the axis
    };
    const row rows[] = {
        {1e-4, ">1e-04<", ">1e-05<"},
        {std::nextafter(1e-4, 0.0), ">1e-04<", ">1e-05<"},
        {1e-300, ">1e-300<", ">1e-301<"},
        {std::nextafter(1e-300, 0.0), ">1e-300<", ">1e-301<"},
        {1e23, ">1e+23<", ">1e+22<"},
        {std::nextafter(1e23, 0.0), ">1e+23<", ">1e+22<"},
    };
    for (const row& r : rows) {
        plot_panel panel{"p", "x", "y", {}};
        panel.series.push_back({"psd", {10, 2000}, {r.least, r.least * 1000}, "#1f77b4", false, false, 1.8});
        auto written = std::async(std::launch::async, [&] { return svg_of({panel}); });
        if (written.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the plot with least value " << r.least << " did not finish";
            std::fflush(stdout);
            std::_Exit(1);  // the thread cannot be stopped
        }
        const std::string svg = written.get();
        EXPECT_EQ(xml_fault(svg), "");
        EXPECT_EQ(svg.find("nan"), std::string::npos) << r.least;
        EXPECT_EQ(svg.find("inf\""), std::string::npos) << r.least;
        EXPECT_NE(svg.find(r.first_label), std::string::npos) << r.least;
        EXPECT_EQ(svg.find(r.absent_label), std::string::npos) << r.least;
    }
}

// Linear axes, as for time histories: negative values drawn, the axis on
// whole steps of 1, 2 or 5 times a power of ten with 0 within it. From -3.2 to
// 7.9 a fifth of the range is 2.22, so the step is 5 and the axis runs from
// -5 to 10; time from 0 to 0.1 s in steps of 0.02.
TEST(write_svg, linear_panel_draws_negative_values_on_whole_steps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    plot_panel panel{"history", "Time (s)", "Acceleration (G)", {}};
    panel.linear = true;
    panel.series.push_back({"", {0, 0.025, 0.05, 0.075, 0.1}, {0, -3.2, 7.9, nan, 1}, "#1f77b4", false, false, 1.0});
    const std::string svg = svg_of({panel});
    EXPECT_EQ(xml_fault(svg), "");
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    for (const char* label : {">-5<", ">0<", ">5<", ">10<", ">0.02<", ">0.1<"}) {
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
    for (const char* label : {">-10<", ">15<", ">0.12<"}) {
        EXPECT_EQ(svg.find(label), std::string::npos) << label;
    }
    // The not-a-number breaks the line: the three points before it, the one after.
    std::size_t polylines = 0;
    for (std::size_t at = 0; (at = svg.find("<polyline", at)) != std::string::npos; ++at) ++polylines;
    EXPECT_EQ(polylines, 2u);
}

// Texts hold whatever bytes a record's header holds: each must come out as
// valid UTF-8 XML character data. Rows: the text, what the document holds for it.
TEST(write_svg, texts_become_valid_utf8_xml_whatever_their_bytes)
{
    struct row {
        std::string text;
        std::string shown;
    };
    const std::string fffd = "\xEF\xBF\xBD";  // U+FFFD
    const row rows[] = {
        {"Accel (m/s\xB2)", "Accel (m/s" + fffd + ")"},             // Latin-1, as older recorders export
        {"Accel (m/s\xC2\xB2)", "Accel (m/s\xC2\xB2)"},              // the same in UTF-8: kept
        {"a\x01" "b\tc\x7F" "d\ne", "abcde"},                          // control bytes dropped
        {"x\xC2\x85y", "xy"},                                         // a C1 control in UTF-8: dropped
        {"\xC0\xAF", fffd + fffd},                                    // an overlong '/'
        {"\xED\xA0\x80", fffd + fffd + fffd},                         // a surrogate
        {"\xE2\x82", fffd},                                           // a sequence cut short
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},              // above U+10FFFF
        {"\xEF\xBF\xBF", fffd},                                       // U+FFFF, not a character
        {"\xF0\x9F\x93\x88 <&>", "\xF0\x9F\x93\x88 &lt;&amp;&gt;"},  // U+1F4C8 kept, specials escaped
    };
    for (const row& r : rows) {
        plot_panel panel{r.text, "x", "y", {}};
        panel.series.push_back({r.text, {10, 100}, {1, 2}, "#1f77b4", false, false, 1.8});
        const std::string svg = svg_of({panel});
        EXPECT_EQ(xml_fault(svg), "") << r.text;
        EXPECT_NE(svg.find(">" + r.shown + "</text>"), std::string::npos) << r.text;
    }
}

}  // namespace
}  // namespace qv::plot
