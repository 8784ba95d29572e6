// The report's fonts: pinned metrics, glyphs for painting, and line breaking.
//
// Reports are laid out with Arial's metrics. Arial itself is not on Linux; the Liberation Sans
// faces (fonts-liberation2) have the same advance widths and vertical metrics. At first use
// the four faces are registered with Qt's font database from their files, and "Arial" is made
// a substitute for "Liberation Sans", so every report font resolves to them whatever else the
// machine has installed. Metrics come from the font files' own tables in font units (advance
// widths unhinted, vertical metrics from the horizontal header) and are scaled to the point
// size, so a text's width, and with it every line break and page break, is the same on every
// machine with those files. Every family name maps to Liberation Sans (the reports use Arial
// alone). When the files are missing the machine's own "Arial" match is used instead, and
// Pinned() says so: layouts still work but may break lines elsewhere.
//
// Guarantees: widths of a text are the sum of its characters' advances (no kerning), as the
// glyphs are placed when painted.
// The caller guarantees: a QGuiApplication exists (Exception otherwise; the fonts are released
// with it); GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QGlyphRun>
#include <QString>

#include "platform/report/ReportPages.h"

namespace platform::report {

// Points to logical units (0.1 mm).
inline constexpr double kUnitsPerPoint = 254.0 / 72.0;

class TReportFonts {
  public:
    static TReportFonts& Instance();
    ~TReportFonts();
    TReportFonts(const TReportFonts&) = delete;
    TReportFonts& operator=(const TReportFonts&) = delete;

    // Whether the Liberation Sans files were found and are in use.
    bool Pinned() const { return pinned_; }
    // Where the faces were looked for (the first folder holding LiberationSans-Regular.ttf wins).
    static std::vector<std::string> FontFolders();

    // In logical units, for the font's size.
    double Ascent(const TReportFont& font);
    double Descent(const TReportFont& font);
    double LineHeight(const TReportFont& font) { return Ascent(font) + Descent(font); }
    double TextWidth(const TReportFont& font, const QString& text);

    // The glyphs of one line, positioned from the origin on the baseline, in logical units.
    QGlyphRun GlyphRun(const TReportFont& font, const QString& text);

  private:
    TReportFonts();
    struct Face;
    Face& FaceOf(const TReportFont& font);

    bool pinned_ = false;
    std::vector<std::unique_ptr<Face>> faces_;  // regular, bold, italic, bold italic
};

// Splits a text into the lines it prints as: "\r\n", "\n\r", "\r" and "\n" end a line (a break
// at the very end adds no empty line); tabs print as blanks. With wordWrap and a width above 0,
// a line wider than the width breaks after the last blank that lets it fit (blanks at the end
// of a line take no room), or, for a word wider than the width, before the first character
// that does not fit (a line keeps at least one character). Leading blanks are kept.
std::vector<QString> BreakLines(const QString& text, const TReportFont& font, double width,
                                bool wordWrap);

}  // namespace platform::report
