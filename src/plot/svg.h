// A small SVG writer for line plots: panels stacked top to bottom, each on
// log-log axes with decade grid lines, or on linear axes, with labelled axes
// and a legend.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qv::plot {

struct plot_series {
    std::string label;        // legend text; empty: no legend entry
    std::vector<double> x;    // abscissae, above 0
    std::vector<double> y;    // ordinates; points not above 0 break the line
    std::string colour;       // an SVG colour, "#1f77b4"
    bool dashed;
    bool markers;             // a dot on every point (for breakpoints)
    double width = 1.8;       // line width in px
};

struct plot_panel {
    std::string title;
    std::string x_label;
    std::string y_label;
    std::vector<plot_series> series;
    bool linear = false;      // linear axes (time histories): every finite point drawn, zero included
};

// Writes the panels as an SVG document to `out` (a file of the result writer,
// which finds any fault of the writes when it closes it). The document is
// valid UTF-8 XML whatever bytes the texts hold (see escaped() in svg.cpp);
// only finite coordinates are ever written.
void write_svg(std::FILE* out, const std::vector<plot_panel>& panels);

}  // namespace qv::plot
