// Pinned report fonts and line breaking (see ReportFonts.h).
#include "platform/report/ReportFonts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <unordered_map>

#include <QFont>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRawFont>

#include "platform/core/Exceptions.h"

namespace platform::report {

namespace {

// The pinned family is used only when all four face files register; the constructor then maps
// requests for Arial onto it.
constexpr const char* kPinnedFamily = "Liberation Sans";
// Regular, bold, italic and bold italic, in the order of TReportFonts::faces_.
constexpr const char* kFaceFiles[4] = {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf",
                                       "LiberationSans-Italic.ttf", "LiberationSans-BoldItalic.ttf"};

// Only an existing regular file passes, so a missing path or a directory makes the folder search
// try the next candidate.
bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Bold adds 1 and italic adds 2, giving 0 to 3 in the order of kFaceFiles; bold italic, for
// example, is 3.
int FaceIndex(const TReportFont& font) { return (font.Bold ? 1 : 0) + (font.Italic ? 2 : 0); }

// A big-endian 16-bit value of a font table; 0 when the table is too short.
int TableInt16(const QByteArray& table, int offset, bool isSigned) {
    // Both bytes must exist, so reading offset 4 needs a table of at least 6 bytes.
    if (table.size() < offset + 2) return 0;
    auto hi = static_cast<unsigned char>(table[offset]);
    auto lo = static_cast<unsigned char>(table[offset + 1]);
    // With isSigned, the 16 bits are reinterpreted as two's complement; for example, bytes 0xFF
    // 0x38 give 65336 unsigned or -200 signed.
    unsigned v = (hi << 8) | lo;
    return isSigned ? static_cast<int>(static_cast<std::int16_t>(v)) : static_cast<int>(v);
}

}  // namespace

// One face: its raw font at the em size (advances in font units) and the vertical metrics.
struct TReportFonts::Face {
    // Because the pixel size equals units per em, advances read from this font are already in font
    // units, and any size scales them by Size * kUnitsPerPoint / unitsPerEm.
    QRawFont design;      // pixel size = units per em
    double unitsPerEm = 2048;
    double ascent = 0;    // font units
    double descent = 0;   // font units, positive
    std::unordered_map<char32_t, std::pair<quint32, double>> glyphs;  // glyph index and advance
    // Keyed by pixel size, so GlyphRun resizes a copy of the design font once per distinct point
    // size.
    std::unordered_map<double, QRawFont> sized;                      // painting fonts by size

    // Caches glyph index and design advance per code point; code points above U+FFFF go in as a
    // surrogate pair because QRawFont takes UTF-16.
    std::pair<quint32, double> Glyph(char32_t c) {
        auto it = glyphs.find(c);
        if (it != glyphs.end()) return it->second;
        QChar chars[2];
        int n = 0;
        if (QChar::requiresSurrogates(c)) {
            chars[0] = QChar(QChar::highSurrogate(c));
            chars[1] = QChar(QChar::lowSurrogate(c));
            n = 2;
        } else {
            chars[0] = QChar(static_cast<char16_t>(c));
            n = 1;
        }
        quint32 index = 0;
        int count = 1;
        // count is the capacity of index, so only the first glyph index is kept.
        design.glyphIndexesForChars(chars, n, &index, &count);
        QPointF advance;
        // Design metrics keep advances unhinted, so widths scale linearly and do not depend on
        // pixel rounding.
        design.advancesForGlyphIndexes(&index, &advance, 1, QRawFont::UseDesignMetrics);
        auto result = std::make_pair(index, advance.x());
        glyphs.emplace(c, result);
        return result;
    }
};

// Searched in this order; the first folder holding the regular face file is used.
std::vector<std::string> TReportFonts::FontFolders() {
    return {"/usr/share/fonts/truetype/liberation2", "/usr/share/fonts/truetype/liberation"};
}

namespace {

// The fonts live as long as the application: Qt's font engines must go before it does.
TReportFonts* instance = nullptr;

// Runs as a Qt post routine when the core application is destroyed, so the fonts go before Qt's
// font engines, and a later Instance call builds them anew.
void DropFonts() {
    delete instance;
    instance = nullptr;
}

}  // namespace

// Built lazily on first use; without a QGuiApplication it throws, since raw fonts need the GUI
// font system.
TReportFonts& TReportFonts::Instance() {
    if (QGuiApplication::instance() == nullptr)
        throw Exception("Os relatórios precisam de uma aplicação gráfica (QGuiApplication)");
    if (instance == nullptr) {
        instance = new TReportFonts;
        qAddPostRoutine(DropFonts);
    }
    return *instance;
}

// The folder is chosen by its regular face alone; if any of the four files is then missing or
// fails to register, the remaining files are skipped and all faces fall back to Arial.
TReportFonts::TReportFonts() {
    std::string folder;
    for (const std::string& candidate : FontFolders())
        if (IsFile(candidate + "/" + kFaceFiles[0])) {
            folder = candidate;
            break;
        }
    bool registered = !folder.empty();
    for (const char* file : kFaceFiles) {
        if (!registered) break;
        std::string path = folder + "/" + file;
        registered = IsFile(path) &&
                     QFontDatabase::addApplicationFont(QString::fromStdString(path)) >= 0;
    }
    if (registered) QFont::insertSubstitution("Arial", kPinnedFamily);

    // Bit 0 of i selects bold and bit 1 selects italic, matching FaceIndex, so
    // faces_[FaceIndex(font)] is the right face.
    for (int i = 0; i < 4; ++i) {
        QFont qfont(QString::fromLatin1(registered ? kPinnedFamily : "Arial"));
        qfont.setBold((i & 1) != 0);
        qfont.setItalic((i & 2) != 0);
        qfont.setHintingPreference(QFont::PreferNoHinting);
        // Without merging, the raw font comes from a single file, so its glyph indexes and
        // advances belong to the face being measured.
        qfont.setStyleStrategy(QFont::NoFontMerging);
        auto face = std::make_unique<Face>();
        QRawFont raw = QRawFont::fromFont(qfont);
        if (!raw.isValid()) throw Exception("Fonte dos relatórios não encontrada (Arial)");
        face->unitsPerEm = raw.unitsPerEm() > 0 ? raw.unitsPerEm() : 2048;
        QByteArray hhea = raw.fontTable("hhea");
        // The hhea ascender and descender are signed values at offsets 4 and 6; the descender is
        // stored negative, hence the negation. When the table is missing, the raw font's own
        // metrics at a pixel size of unitsPerEm give the same font units.
        if (hhea.size() >= 10) {
            face->ascent = TableInt16(hhea, 4, true);
            face->descent = -TableInt16(hhea, 6, true);
        } else {
            raw.setPixelSize(face->unitsPerEm);
            face->ascent = raw.ascent();
            face->descent = raw.descent();
        }
        raw.setPixelSize(face->unitsPerEm);
        face->design = raw;
        faces_.push_back(std::move(face));
    }
    // Pinned only when registration succeeded and Qt really resolved the regular face to that
    // family rather than to a fallback.
    pinned_ = registered && faces_[0]->design.familyName() == QString::fromLatin1(kPinnedFamily);
}

TReportFonts::~TReportFonts() = default;

TReportFonts::Face& TReportFonts::FaceOf(const TReportFont& font) {
    return *faces_[static_cast<std::size_t>(FaceIndex(font))];
}

// Scales font units to report units: the ascent times Size times kUnitsPerPoint, divided by
// unitsPerEm; Descent does the same.
double TReportFonts::Ascent(const TReportFont& font) {
    Face& face = FaceOf(font);
    return face.ascent * font.Size * kUnitsPerPoint / face.unitsPerEm;
}

double TReportFonts::Descent(const TReportFont& font) {
    Face& face = FaceOf(font);
    return face.descent * font.Size * kUnitsPerPoint / face.unitsPerEm;
}

// A plain sum of per-character design advances with no kerning, so a string's width equals the sum
// of its parts; WrapParagraph relies on this when it measures each character once.
double TReportFonts::TextWidth(const TReportFont& font, const QString& text) {
    Face& face = FaceOf(font);
    double units = 0;
    for (char32_t c : text.toUcs4()) units += face.Glyph(c).second;
    return units * font.Size * kUnitsPerPoint / face.unitsPerEm;
}

// Places each glyph on the baseline at the running sum of the same advances TextWidth adds, so
// painted text spans exactly the measured width.
QGlyphRun TReportFonts::GlyphRun(const TReportFont& font, const QString& text) {
    Face& face = FaceOf(font);
    double pixelSize = font.Size * kUnitsPerPoint;
    auto it = face.sized.find(pixelSize);
    if (it == face.sized.end()) {
        QRawFont sized = face.design;
        sized.setPixelSize(pixelSize);
        it = face.sized.emplace(pixelSize, sized).first;
    }
    double scale = pixelSize / face.unitsPerEm;
    QList<quint32> indexes;
    QList<QPointF> positions;
    double x = 0;
    for (char32_t c : text.toUcs4()) {
        auto [index, advance] = face.Glyph(c);
        indexes.append(index);
        positions.append(QPointF(x, 0));
        x += advance * scale;
    }
    QGlyphRun run;
    run.setRawFont(it->second);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    return run;
}

namespace {

// Wraps one paragraph (no line ends in it) into lines of at most `width` units.
void WrapParagraph(const QString& para, const TReportFont& font, double width,
                   std::vector<QString>& lines) {
    // An empty paragraph still yields one empty line, so blank lines keep their height.
    if (para.isEmpty()) {
        lines.push_back(para);
        return;
    }
    // The advance of each code unit: a surrogate pair's on its first unit, 0 on its second.
    TReportFonts& fonts = TReportFonts::Instance();
    std::vector<double> advance(static_cast<std::size_t>(para.size()), 0.0);
    for (qsizetype i = 0; i < para.size(); ++i) {
        if (para[i].isLowSurrogate()) continue;
        qsizetype len = para[i].isHighSurrogate() && i + 1 < para.size() ? 2 : 1;
        advance[static_cast<std::size_t>(i)] = fonts.TextWidth(font, para.mid(i, len));
    }
    qsizetype start = 0;
    // Each pass emits one line beginning at start, until the rest of the paragraph fits.
    while (start < para.size()) {
        double used = 0;
        qsizetype breakAt = -1;   // where the text before the last blank run ends
        qsizetype resumeAt = -1;  // the first character after that run
        bool seenText = false;
        qsizetype i = start;
        for (; i < para.size(); ++i) {
            double w = advance[static_cast<std::size_t>(i)];
            // Blanks after text never cause an overflow; blanks before any text on the line are
            // measured like text.
            if (para[i] == u' ' && seenText) {
                // Blanks after text never overflow: they may end the line.
                if (para[i - 1] != u' ') breakAt = i;
                resumeAt = i + 1;
                used += w;
                continue;
            }
            seenText = true;
            // The i > start test lets one character wider than the width take a line alone, so
            // every pass advances.
            if (used + w > width + 1e-9 && i > start) break;
            used += w;
        }
        // The rest fits: trailing blanks are dropped and wrapping ends.
        if (i == para.size()) {
            qsizetype last = para.size();
            while (last > start && para[last - 1] == u' ') --last;
            lines.push_back(para.mid(start, last - start));
            return;
        }
        // Breaks after the last word that fit, else mid-word at the overflowing character. For
        // example, if "abc de" fits but "abc def" does not, the line is "abc" and the next line
        // starts at "def".
        if (breakAt > start) {
            lines.push_back(para.mid(start, breakAt - start));
            start = resumeAt;
        } else {
            lines.push_back(para.mid(start, i - start));
            start = i;
        }
    }
}

}  // namespace

std::vector<QString> BreakLines(const QString& text, const TReportFont& font, double width,
                                bool wordWrap) {
    // Paragraphs: each line end form counts once; a final line end adds nothing.
    std::vector<QString> paragraphs;
    QString current;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text[i];
        // A CR LF or LF CR pair counts as one line end, but two equal ends count as two;
        // "a\r\nb\n" gives "a" and "b", while "a\n\nb" gives "a", "" and "b".
        if (c == u'\r' || c == u'\n') {
            paragraphs.push_back(current);
            current.clear();
            if (i + 1 < text.size() && (text[i + 1] == u'\r' || text[i + 1] == u'\n') &&
                text[i + 1] != c)
                ++i;
            continue;
        }
        // Each tab becomes a single blank, so it measures and wraps like one.
        current.append(c == u'\t' ? QChar(u' ') : c);
    }
    // Empty text still gives one empty paragraph, while a final line end adds none.
    if (!current.isEmpty() || paragraphs.empty()) paragraphs.push_back(current);
    // Without wrapping, or with no positive width, each paragraph is returned as one line,
    // whatever its width.
    if (!wordWrap || width <= 0) return paragraphs;

    std::vector<QString> lines;
    for (const QString& para : paragraphs) WrapParagraph(para, font, width, lines);
    return lines;
}

}  // namespace platform::report
