// Piece file checks and file routines: the JPEG marker walk over hand-made bytes, the image
// checks over JPEGs made here with libjpeg, and the file routines in a temporary folder,
// hostile names included.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cstdio>
#include <filesystem>
#include <map>

#include "desk/AppState.h"
#include "desk/PieceFiles.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/desk/FakeMateriais.h"
#include "tests/desk/JpegFixture.h"
#include "tests/platform/ui/QtTestSupport.h"
#include "tests/support/ChildProcess.h"

using namespace desk;
using platform::ui::TScriptedDialogsScope;
using testsupport::FakeMateriais;
using testsupport::MakeJpeg;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::WriteFile;

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// A JPEG start with a frame header of the given marker and size, after an APP0 segment.
std::string FrameJpeg(int marker, int width, int height) {
    // The APP0 length 0x0010 is 16: the two length bytes plus the 14 filler bytes. A walk that
    // skips by the declared length therefore lands exactly on the frame marker, 2 + 18 bytes into
    // the file.
    std::string app0 = Bytes({0xFF, 0xE0, 0x00, 0x10}) + std::string(14, 'J');
    // The frame length 0x11 (17) covers the length, precision 8, height, width and three
    // components. Height and width go high byte first: 2400 is written as 0x09, 0x60. The 15 zero
    // bytes hold the component bytes and some slack before the end-of-image marker.
    return Bytes({0xFF, 0xD8}) + app0 +
           Bytes({0xFF, marker, 0x00, 0x11, 0x08, height >> 8, height & 0xFF, width >> 8,
                  width & 0xFF, 0x03}) +
           std::string(15, '\0') + Bytes({0xFF, 0xD9});
}

// truncate grows the empty file to the size without writing data, so sizes of several megabytes
// cost no disk writes. A failing ASSERT here only leaves this helper, and the calling test goes
// on.
void MakeSparseFile(const std::string& path, off_t size) {
    WriteFile(path, "");
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// Each test starts from a default application state with the year and the application title set,
// because the problem and copy messages logged by the scripted dialogs carry that title. TearDown
// resets the state so that values such as LarguraJpeg do not pass from one test to the next.
class PieceFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        AppState() = TAppState{};
        AppState().Ano = "2022";
        platform::ui::SetApplicationTitle("Velantrisk 2022");
    }
    void TearDown() override { AppState() = TAppState{}; }
    TempFolder temp_;
};

}  // namespace

// The refused names are empty, ".", "..", anything with a slash, a backslash or a NUL byte, and
// anything longer than 255 bytes. Exactly 255 bytes is accepted as the boundary. "..jpg" and an
// apostrophe pass, because only a whole name of dots or a separator is refused.
TEST(PieceNames, RefusedNamesNeverLeaveTheFolder) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {{"ALFA-sol(jor)-1.jpg", true},
                 {"", false},
                 {".", false},
                 {"..", false},
                 {"../x.jpg", false},
                 {"a/b.jpg", false},
                 {"a\\b.jpg", false},
                 {std::string("a\0b", 3), false},
                 {std::string(255, 'a'), true},
                 {std::string(256, 'a'), false},
                 {"..jpg", true},
                 {"O'Neil.jpg", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(NomeDePecaValido(c.name), c.ok) << c.name;
        // NomeDePecaValido and CaminhoDePeca must agree for every case: a path exists exactly when
        // the name is valid.
        EXPECT_EQ(CaminhoDePeca("/dados/impressas", c.name).has_value(), c.ok) << c.name;
    }
    // The folder is joined with a single slash whether or not it already ends in one.
    EXPECT_EQ(CaminhoDePeca("/dados/impressas", "a.jpg"), "/dados/impressas/a.jpg");
    EXPECT_EQ(CaminhoDePeca("/dados/impressas/", "a.jpg"), "/dados/impressas/a.jpg");
}

TEST(PieceNames, ProblemLine) {
    // The entry number sits right-aligned in four columns after "Insc.": "7" becomes "   7", while
    // "12345" takes five columns and pushes the rest right. Apostrophes in the piece name are
    // doubled, so O'Neil becomes O''Neil.
    EXPECT_EQ(LinhaDeProblema("7", "ALFA-sol(jor)-1.jpg", kProblemaTamanho),
              "Insc.   7: 'ALFA-sol(jor)-1.jpg' está com mais de 3Mb e poderá ter sua "
              "visualização online prejudicada!");
    EXPECT_EQ(LinhaDeProblema("12345", "O'Neil.jpg", kProblemaCMYK),
              "Insc.12345: 'O''Neil.jpg' está em CMYK e deve ser convertido para RGB!");
    // For "42" the line starts "Insc.  42". Characters 5 to 8 are "  42", which is what the entry
    // check parses back into a number.
    EXPECT_EQ(std::string(LinhaDeProblema("42", "x.jpg", "").substr(5, 4)), "  42")
        << "the entry check reads the number back from columns 6 to 9";

    // The six problem texts, written out in full.
    struct Case {
        const char* problem;
        const char* line;
    } texts[] = {
        {kProblemaTamanho,
         "Insc.  12: 'p.jpg' está com mais de 3Mb e poderá ter sua visualização online "
         "prejudicada!"},
        {kProblemaLeitura,
         "Insc.  12: 'p.jpg' está dando erro de leitura e não poderá ser exibido."},
        {kProblemaCMYK, "Insc.  12: 'p.jpg' está em CMYK e deve ser convertido para RGB!"},
        {kProblemaHorizontal,
         "Insc.  12: 'p.jpg' , horizontal, está fora das dimensões máximas de 2400 (A) X 3500 (L) "
         "pixels!"},
        {kProblemaVertical,
         "Insc.  12: 'p.jpg' , vertical, está fora das dimensões máximas de 3500 (A) X 2400 (L) "
         "pixels!"},
        {kProblemaQuadrado,
         "Insc.  12: 'p.jpg' , quadrado, está fora das dimensões máximas de 2400 (A) X 2400 (L) "
         "pixels!"},
    };
    // Each problem constant selects its own fixed wording. The tail of the line depends only on
    // the problem, never on the number or the name.
    for (const Case& c : texts) EXPECT_EQ(LinhaDeProblema("12", "p.jpg", c.problem), c.line);
}

// LeDimensoesJpeg writes width and height only when it finds a frame. Every case starts them at 1,
// so a failed walk must leave 1 x 1. The Huffman-table (C4) and conditioning (CC) segments lie in
// the C0–CF marker range and carry bytes that would read as 99 x 99 or 77 x 77. They must be
// skipped by length.
TEST_F(PieceFiles, MarkerWalk) {
    const std::string sof0 = FrameJpeg(0xC0, 3500, 2400);
    struct Case {
        const char* name;
        std::string bytes;
        bool found;
        uint16_t width, height;
    } cases[] = {
        {"SOF0", sof0, true, 3500, 2400},
        {"SOF1", FrameJpeg(0xC1, 640, 480), true, 640, 480},
        {"progressive SOF2", FrameJpeg(0xC2, 640, 480), true, 640, 480},
        {"lossless SOF3", FrameJpeg(0xC3, 300, 200), true, 300, 200},
        {"arithmetic progressive SOF10", FrameJpeg(0xCA, 4000, 3000), true, 4000, 3000},
        {"Huffman tables and conditioning are no frames",
         Bytes({0xFF, 0xD8, 0xFF, 0xC4, 0, 7, 8, 0, 99, 0, 99, 0xFF, 0xCC, 0, 7, 8, 0, 77, 0, 77,
                0xFF, 0xC0, 0, 17, 8, 0, 10, 0, 20}),
         true, 20, 10},
        {"fill bytes", Bytes({0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xC0, 0, 17, 8, 0, 10, 0, 20}), true,
         20, 10},
        {"marker without segment", Bytes({0xFF, 0xD8, 0xFF, 0xD0, 0xC0, 0, 17, 8, 0, 16, 0, 32}),
         true, 32, 16},
        {"no start of image", sof0.substr(2), false, 1, 1},
        {"text file", "isto não é um JPEG", false, 1, 1},
        {"empty", "", false, 1, 1},
        {"one byte", Bytes({0xFF}), false, 1, 1},
        {"cut in a segment length", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00}), false, 1, 1},
        {"cut in the frame header", sof0.substr(0, 2 + 18 + 7), false, 1, 1},
        {"segment past the end", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 1, 2}), false, 1, 1},
        {"segment length below 2", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xC0}), false,
         1, 1},
    };
    for (const Case& c : cases) {
        std::string path = temp_.File("walk.jpg");
        WriteFile(path, c.bytes);
        uint16_t width = 1, height = 1;
        // The third failing case cuts the frame header after 2 + 18 + 7 bytes. That holds the
        // marker, length, precision and height, but not the width, so the read must fail rather
        // than report a half-read size.
        EXPECT_EQ(LeDimensoesJpeg(path, width, height), c.found) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
    }
    // A missing file throws instead of returning false. False means the file was read but held no
    // usable frame.
    uint16_t w = 0, h = 0;
    EXPECT_THROW(LeDimensoesJpeg(temp_.File("nao-existe.jpg"), w, h), platform::Exception);

    // walk.jpg still holds the last case's bytes, which start FF D8. LePalavraJpeg reads them
    // big-endian as 0xFFD8, and a file of one byte cannot give a whole word, hence nullopt.
    std::FILE* stream = std::fopen(temp_.File("walk.jpg").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(LePalavraJpeg(stream), 0xFFD8);
    std::fclose(stream);
    WriteFile(temp_.File("one.bin"), Bytes({0x12}));
    stream = std::fopen(temp_.File("one.bin").c_str(), "rb");
    EXPECT_EQ(LePalavraJpeg(stream), std::nullopt);
    std::fclose(stream);
}

// The limits are inclusive per orientation. Wider than high is horizontal, capped at 3500 wide by
// 2400 high. Higher than wide is vertical, 2400 by 3500. Equal sides are square, 2400 by 2400. So
// 3500 x 2401 is still judged as horizontal and fails on height.
TEST_F(PieceFiles, PixelLimits) {
    struct Case {
        int width, height;
        const char* problem;
    } cases[] = {
        {3500, 2400, nullptr}, {3501, 2400, kProblemaHorizontal}, {3500, 2401, kProblemaHorizontal},
        {2400, 3500, nullptr}, {2401, 3500, kProblemaVertical},   {2400, 3501, kProblemaVertical},
        {2400, 2400, nullptr}, {2401, 2401, kProblemaQuadrado},   {1, 1, nullptr}};
    for (const Case& c : cases) {
        std::string path = temp_.File("peca.jpg");
        WriteFile(path, FrameJpeg(0xC0, c.width, c.height));
        // The expected line is built with LinhaDeProblema, so the check is tied to the same
        // formatting as the real message.
        std::string expected = c.problem ? LinhaDeProblema("3", "peca.jpg", c.problem) : "";
        EXPECT_EQ(ChecaDimensoes(path, "3", "peca.jpg"), expected) << c.width << "x" << c.height;
        // ChecaDimensoes also stores the measured width and height in the application state, even
        // when no problem is found.
        EXPECT_EQ(AppState().LarguraJpeg, c.width);
        EXPECT_EQ(AppState().AlturaJpeg, c.height);
    }
    // A progressive piece is measured like any other; a file that gives no size after a
    // too-large one is skipped, not judged by the earlier size.
    WriteFile(temp_.File("grande.jpg"), FrameJpeg(0xC0, 5000, 5000));
    // This leaves 5000 x 5000 in the application state before the progressive and unreadable files
    // are measured.
    EXPECT_NE(ChecaDimensoes(temp_.File("grande.jpg"), "3", "grande.jpg"), "");
    WriteFile(temp_.File("prog.jpg"), FrameJpeg(0xC2, 100, 100));
    EXPECT_EQ(ChecaDimensoes(temp_.File("prog.jpg"), "3", "prog.jpg"), "");
    EXPECT_EQ(AppState().LarguraJpeg, 100);
    WriteFile(temp_.File("prog-largo.jpg"), FrameJpeg(0xC2, 3600, 100));
    EXPECT_EQ(ChecaDimensoes(temp_.File("prog-largo.jpg"), "3", "prog-largo.jpg"),
              LinhaDeProblema("3", "prog-largo.jpg", kProblemaHorizontal));
    WriteFile(temp_.File("texto.jpg"), "isto não é um JPEG");
    // Unlike LeDimensoesJpeg, which throws for a missing file, ChecaDimensoes answers an
    // unreadable or missing file with an empty line. Reporting a read problem is left to
    // ChecaLeituraCMYK.
    EXPECT_EQ(ChecaDimensoes(temp_.File("texto.jpg"), "3", "texto.jpg"), "");
    EXPECT_EQ(ChecaDimensoes(temp_.File("sumiu.jpg"), "3", "sumiu.jpg"), "");
}

// The limit is 3,000,000 bytes inclusive: the exact size passes and one byte more gives the size
// line. TamanhoArquivo finds the name in any letter case and returns -1 for a missing file or for
// "..".
TEST_F(PieceFiles, SizeLimit) {
    MakeSparseFile(temp_.File("exato.jpg"), 3000000);
    MakeSparseFile(temp_.File("maior.jpg"), 3000001);
    EXPECT_EQ(ChecaTamanho3Mb(temp_.File("exato.jpg"), "1", "exato.jpg"), "");
    EXPECT_EQ(ChecaTamanho3Mb(temp_.File("maior.jpg"), "1", "maior.jpg"),
              LinhaDeProblema("1", "maior.jpg", kProblemaTamanho));
    EXPECT_EQ(TamanhoArquivo(temp_.File("maior.jpg")), 3000001);
    EXPECT_EQ(TamanhoArquivo(temp_.File("MAIOR.JPG")), 3000001) << "found in any letter case";
    EXPECT_EQ(TamanhoArquivo(temp_.File("nada.jpg")), -1);
    EXPECT_EQ(TamanhoArquivo(temp_.File("..")), -1);
}

TEST_F(PieceFiles, ReadabilityAndColourModel) {
    MakeJpeg(temp_.File("rgb.jpg"), JCS_RGB, 3, false);
    MakeJpeg(temp_.File("cinza.jpg"), JCS_GRAYSCALE, 1, false);
    MakeJpeg(temp_.File("cmyk.jpg"), JCS_CMYK, 4, false);
    MakeJpeg(temp_.File("prog.JPEG"), JCS_RGB, 3, true);
    WriteFile(temp_.File("texto.jpg"), "isto é texto, não uma imagem\n");
    std::string rgb = ReadFile(temp_.File("rgb.jpg"));
    // A frame header that declares 20000 x 20000 pixels: refused before any large allocation.
    std::string huge = rgb;
    // Counting from the C0 marker: bytes 2–3 are the length, 4 is the precision, 5–6 the height
    // and 7–8 the width. That is why these four offsets are overwritten.
    size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge[sof + 5] = static_cast<char>(0x4E);
    huge[sof + 6] = static_cast<char>(0x20);
    huge[sof + 7] = static_cast<char>(0x4E);
    huge[sof + 8] = static_cast<char>(0x20);
    WriteFile(temp_.File("enorme.jpg"), huge);
    // Only the start-of-image marker is kept, followed by 200 bytes with no marker at all, so no
    // frame can ever be found.
    WriteFile(temp_.File("lixo.jpg"), rgb.substr(0, 2) + std::string(200, '\x55'));
    QImage png(8, 4, QImage::Format_RGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(QString::fromStdString(temp_.File("imagem.png")), "PNG"));
    WriteFile(temp_.File("texto.png"), "isto também não é uma imagem\n");
    // 11 KB that declare a progressive 10000 x 10000 picture in 1,000 scans without data: every
    // scan walks all 1.5 million blocks, so a full decode keeps the check busy for seconds.
    std::filesystem::copy_file(DESK_FIXTURES "/mil-varreduras.jpg", temp_.File("varreduras.jpg"));
    // A sound picture cut short (the decoder warns and fills the rest), and the same picture
    // whole.
    testsupport::CutJpegs(temp_.File("inteira.jpg"), {{temp_.File("cortada.jpg"), 0.13},
                                                      {temp_.File("mil-bytes.jpg"), 1000}});

    struct Case {
        const char* name;
        const char* problem;
        // The flag says whether GraficoChecado holds a value after the check. A PNG that loads
        // gives no problem yet leaves no JPEG picture behind.
        bool jpegPicture;  // loaded as a JPEG picture
    } cases[] = {{"rgb.jpg", nullptr, true},
                 {"inteira.jpg", nullptr, true},
                 {"cinza.jpg", nullptr, true},
                 {"prog.JPEG", nullptr, true},
                 {"cmyk.jpg", kProblemaCMYK, true},
                 {"texto.jpg", kProblemaLeitura, false},
                 {"enorme.jpg", kProblemaLeitura, false},
                 {"lixo.jpg", kProblemaLeitura, false},
                 {"varreduras.jpg", kProblemaLeitura, false},
                 {"cortada.jpg", kProblemaLeitura, false},
                 {"mil-bytes.jpg", kProblemaLeitura, false},
                 {"imagem.png", nullptr, false},
                 {"texto.png", kProblemaLeitura, false},
                 {"nao-existe.jpg", kProblemaLeitura, false}};
    for (const Case& c : cases) {
        std::string expected = c.problem ? LinhaDeProblema("9", c.name, c.problem) : "";
        // The sentinel {1, 1, 1, false} is set before each case. A check that forgot to clear or
        // refill GraficoChecado would leave this value and fail the next assertions.
        GraficoChecado = TGraficoJpeg{1, 1, 1, false};
        EXPECT_EQ(ChecaLeituraCMYK(temp_.File(c.name), "9", c.name), expected) << c.name;
        ASSERT_EQ(GraficoChecado.has_value(), c.jpegPicture) << c.name;
        // The pictures made by MakeJpeg here are all 16 x 8. inteira.jpg is left out because its
        // size is not set in this test.
        if (c.jpegPicture && std::string(c.name) != "inteira.jpg") {
            EXPECT_EQ(GraficoChecado->Largura, 16u) << c.name;
            EXPECT_EQ(GraficoChecado->Altura, 8u) << c.name;
            // The CMYK flag must be true for cmyk.jpg alone. Greyscale and progressive RGB
            // pictures load as non-CMYK.
            EXPECT_EQ(GraficoChecado->CMYK, c.problem == kProblemaCMYK) << c.name;
        }
    }
    uint16_t w = 0, h = 0;
    // The marker walk also reads the frames that libjpeg writes for progressive and CMYK files,
    // giving the same 16 x 8.
    EXPECT_TRUE(LeDimensoesJpeg(temp_.File("prog.JPEG"), w, h)) << "progressive frame";
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    w = h = 0;
    EXPECT_TRUE(LeDimensoesJpeg(temp_.File("cmyk.jpg"), w, h));
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
}

TEST_F(PieceFiles, ListsAndMessagesInOrder) {
    // A file of three million and one zero bytes is both over the size limit and not a picture, so
    // each list routine adds exactly one line.
    MakeSparseFile(temp_.File("texto.jpg"), 3000001);  // too large, not a picture
    std::vector<std::string> list;
    ListaErrosDeTamanho(list, temp_.File("texto.jpg"), "5", "texto.jpg");
    ListaErrosDeLeitura(list, temp_.File("texto.jpg"), "5", "texto.jpg");
    const std::vector<std::string> expected = {LinhaDeProblema("5", "texto.jpg", kProblemaTamanho),
                                               LinhaDeProblema("5", "texto.jpg", kProblemaLeitura)};
    EXPECT_EQ(list, expected);
    // MensagemDaChecagem holds the last line appended, here the read problem added second.
    EXPECT_EQ(AppState().MensagemDaChecagem, expected[1]);

    // A frame too large, a file too large and no picture: the three lines in their order.
    const std::string big = temp_.File("grande.jpg");
    WriteFile(big, FrameJpeg(0xC0, 5000, 5000));
    // Extending the file keeps the 5000 x 5000 frame header at its start while pushing the size
    // over the limit, so all three checks fire.
    ASSERT_EQ(::truncate(big.c_str(), 3000001), 0);
    std::vector<std::string> three;
    ListaErrosDeTamanho(three, big, "6", "grande.jpg");
    // ListaErrosDeTamanho appends the dimension line before the size line. After it runs, three[0]
    // is the square problem and three[1] the size problem.
    EXPECT_EQ(AppState().MensagemDaChecagem, LinhaDeProblema("6", "grande.jpg", kProblemaTamanho))
        << "the last message is the size line";
    ListaErrosDeLeitura(three, big, "6", "grande.jpg");
    EXPECT_EQ(three,
              (std::vector<std::string>{LinhaDeProblema("6", "grande.jpg", kProblemaQuadrado),
                                        LinhaDeProblema("6", "grande.jpg", kProblemaTamanho),
                                        LinhaDeProblema("6", "grande.jpg", kProblemaLeitura)}));

    TScriptedDialogsScope dialogs;
    // ChecaImagem shows each problem as its own message, each preceded by the error sound, in the
    // same order the lists hold them.
    ChecaImagem(big, "6");
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{"sound|error", "message|Velantrisk 2022|" + three[0],
                                        "sound|error", "message|Velantrisk 2022|" + three[1],
                                        "sound|error", "message|Velantrisk 2022|" + three[2]}));
    dialogs->Events.clear();
    ChecaImagem(temp_.File("texto.jpg"), "5");
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{"sound|error", "message|Velantrisk 2022|" + expected[0],
                                        "sound|error", "message|Velantrisk 2022|" + expected[1]}));
    dialogs->Events.clear();
    // TamanhoArquivo matches any letter case, but ChecaImagem shows nothing for a name whose case
    // differs from the file on disk.
    ChecaImagem(temp_.File("TEXTO.jpg"), "5");
    EXPECT_TRUE(dialogs->Events.empty()) << "a name in another letter case is a missing piece";
}

TEST_F(PieceFiles, FifoOrFolderNamedLikeAPieceNeverBlocks) {
    // A named pipe has no writer: opening it the ordinary way would wait for ever. The checks
    // and the copy run in a child process under an alarm, so a regression fails here instead of
    // hanging the test run.
    const std::string fifo = temp_.File("cano.jpg");
    // A FIFO with no writer blocks an ordinary open() indefinitely. Two are made, so that both the
    // JPEG path and the PNG path of the checks meet one.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoPng = temp_.File("cano.png");
    ASSERT_EQ(::mkfifo(fifoPng.c_str(), 0600), 0);
    // A folder whose name ends in .jpg must be refused like the pipe, not opened as a file.
    std::filesystem::create_directory(temp_.File("pasta.jpg"));
    TScriptedDialogsScope dialogs;
    const int exitCode = testsupport::RunInChild([&] {
        ::alarm(10);
        int failures = 0;
        for (const std::string& path : {fifo, temp_.File("pasta.jpg")}) {
            uint16_t w = 7, h = 7;
            try {
                // A return without an exception counts as a failure: for the pipe and the folder
                // the open itself must fail.
                LeDimensoesJpeg(path, w, h);
                ++failures;  // not a file that can be read: the open error is expected
            } catch (const platform::Exception&) {
            }
            if (ChecaDimensoes(path, "1", "x.jpg") != "") ++failures;
            if (ChecaLeituraCMYK(path, "1", "x.jpg") !=
                LinhaDeProblema("1", "x.jpg", kProblemaLeitura))
                ++failures;
            // Copying from the pipe or the folder must return false. The final assertion also
            // checks that no partial copy.jpg is left behind.
            if (CopiaArquivo(path, temp_.File("copia.jpg"), false)) ++failures;
        }
        if (ChecaLeituraCMYK(fifoPng, "1", "x.png") !=
            LinhaDeProblema("1", "x.png", kProblemaLeitura))
            ++failures;
        return failures;
    });
    // Exit codes from 128 up are taken as the signal number plus 128, so the message subtracts 128
    // to name the signal.
    ASSERT_LT(exitCode, 128) << "the child was stopped (signal " << exitCode - 128
                             << "): an open waited on the pipe";
    EXPECT_EQ(exitCode, 0) << "checks that gave the wrong answer";
    EXPECT_FALSE(std::filesystem::exists(temp_.File("copia.jpg")));
}

// ExisteArquivoExato accepts only a regular file whose name matches in exact letter case. A
// folder, a missing name and a path through ".." are all refused.
TEST_F(PieceFiles, ExactNameTest) {
    WriteFile(temp_.File("ALFA-sol(jor)-1.JPG"), "x");
    std::filesystem::create_directory(temp_.File("pasta.jpg"));
    EXPECT_TRUE(ExisteArquivoExato(temp_.File("ALFA-sol(jor)-1.JPG")));
    EXPECT_FALSE(ExisteArquivoExato(temp_.File("ALFA-sol(jor)-1.jpg")));
    EXPECT_FALSE(ExisteArquivoExato(temp_.File("pasta.jpg")));
    EXPECT_FALSE(ExisteArquivoExato(temp_.File("nada.jpg")));
    EXPECT_FALSE(ExisteArquivoExato(temp_.Path() + "pasta.jpg/.."));
}

TEST_F(PieceFiles, CreateFolder) {
    // CriaPasta accepts a trailing slash and creates one level only. It throws EInOutError when
    // the parent is missing or a file already holds the name.
    CriaPasta(temp_.File("design/"));
    EXPECT_TRUE(std::filesystem::is_directory(temp_.File("design")));
    CriaPasta(temp_.File("design"));  // existing: nothing happens
    EXPECT_THROW(CriaPasta(temp_.File("falta/promo/")), EInOutError) << "one level only";
    WriteFile(temp_.File("arquivo"), "x");
    EXPECT_THROW(CriaPasta(temp_.File("arquivo")), EInOutError);
}

TEST_F(PieceFiles, CopyReplacesAtomicallyAndNeverOntoItself) {
    TScriptedDialogsScope dialogs;
    const std::string source = temp_.File("origem.jpg");
    WriteFile(source, "conteudo da peca");
    std::filesystem::create_directory(temp_.File("impressas"));
    const std::string target = temp_.File("impressas/ALFA-sol(jor)-1.jpg");

    // With the flag true, the copy logs a beep and the success message. With false, only the beep
    // sounds, as the third log entry shows.
    EXPECT_TRUE(CopiaArquivo(source, target, true));
    EXPECT_EQ(ReadFile(target), "conteudo da peca");
    WriteFile(source, "versao nova");
    EXPECT_TRUE(CopiaArquivo(source, target, false));
    EXPECT_EQ(ReadFile(target), "versao nova") << "an existing target is replaced";
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{"beep|600|200",
                                        "message|Velantrisk 2022|O arquivo foi transferido com "
                                        "sucesso!",
                                        "beep|600|200"}));

    // Onto itself: by the same name, by another letter case, through a hard link.
    EXPECT_TRUE(CopiaArquivo(target, target, false));
    EXPECT_TRUE(CopiaArquivo(target, temp_.File("impressas/alfa-SOL(jor)-1.jpg"), false));
    ASSERT_EQ(::link(target.c_str(), temp_.File("impressas/elo.jpg").c_str()), 0);
    EXPECT_TRUE(CopiaArquivo(target, temp_.File("impressas/elo.jpg"), false));
    EXPECT_EQ(ReadFile(target), "versao nova");
    EXPECT_FALSE(std::filesystem::exists(temp_.File("impressas/alfa-SOL(jor)-1.jpg")));

    // A target that is a link to a file elsewhere: the link is replaced, the file untouched.
    WriteFile(temp_.File("fora.txt"), "nao mexer");
    std::filesystem::create_symlink(temp_.File("fora.txt"), temp_.File("impressas/link.jpg"));
    // The symbolic link itself is replaced by a regular file holding the new content. The file it
    // pointed to keeps its old content.
    EXPECT_TRUE(CopiaArquivo(source, temp_.File("impressas/link.jpg"), false));
    EXPECT_EQ(ReadFile(temp_.File("fora.txt")), "nao mexer");
    EXPECT_EQ(ReadFile(temp_.File("impressas/link.jpg")), "versao nova");

    dialogs->Events.clear();
    const std::string failure =
        "message|Velantrisk 2022|Não foi possível copiar o arquivo, por alguma razão alheia ao "
        "programa Velantrisk 2022. Verifique: \n- Se o arquivo de origem não está corrompido.\n"
        "Se o erro persistir, entre em contato com o seu suporte de informática.";
    // Each failure logs the error sound and the same message, whatever the failure: a missing
    // source, a target of "..", a missing target folder or a folder as source.
    EXPECT_FALSE(CopiaArquivo(temp_.File("nao-existe.jpg"), target, true));
    EXPECT_FALSE(CopiaArquivo(source, temp_.File("impressas/.."), true));
    EXPECT_FALSE(CopiaArquivo(source, temp_.File("sem-pasta/x.jpg"), true));
    EXPECT_FALSE(CopiaArquivo(temp_.File("impressas"), temp_.File("d.jpg"), true)) << "a folder";
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{"sound|error", failure, "sound|error", failure,
                                        "sound|error", failure, "sound|error", failure}));
    EXPECT_EQ(ReadFile(target), "versao nova");
    std::vector<std::string> names;
    // After all the copies, only the three names made on purpose remain in the folder. Any
    // temporary file used for replacing would show up here.
    for (const auto& entry : std::filesystem::directory_iterator(temp_.File("impressas")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ALFA-sol(jor)-1.jpg", "elo.jpg", "link.jpg"}))
        << "no temporary file is left behind";
}

TEST_F(PieceFiles, RenameNeverReplaces) {
    TScriptedDialogsScope dialogs;
    const std::string a = temp_.File("a.jpg");
    const std::string b = temp_.File("b.jpg");
    WriteFile(a, "A");
    // With the flag true, a successful rename logs a beep and the success message.
    EXPECT_TRUE(RenomeiaArquivo(a, b, true));
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(ReadFile(b), "A");
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{"beep|600|200",
                                        "message|Velantrisk 2022|O arquivo foi renomeado com "
                                        "sucesso!"}));

    const std::string failure =
        "message|Velantrisk 2022|Não foi possível renomear o arquivo, por alguma razão alheia ao "
        "programa Velantrisk 2022. Verifique: \n- Se, na Ficha Técnica, você selecionou o item "
        "correto a importar.\n- Se o arquivo de origem não é de somente leitura.\nSe o erro "
        "persistir, entre em contato com o administrador.";
    const std::string readOnly =
        "message|Velantrisk 2022|O arquivo indicado é de somente leitura e não pôde ser alterado "
        "pelo sistema.\nRetire o bloqueio de gravação e tente renomear novamente.";
    dialogs->Events.clear();
    WriteFile(a, "novo A");
    // An existing target is refused even when it differs only in letter case. A missing source is
    // the one case that logs the exclamation sound and the read-only message instead of the
    // general failure.
    EXPECT_FALSE(RenomeiaArquivo(a, b, true)) << "existing target";
    EXPECT_FALSE(RenomeiaArquivo(a, temp_.File("B.JPG"), true)) << "existing in another case";
    EXPECT_FALSE(RenomeiaArquivo(a, temp_.File(".."), true)) << "refused name";
    EXPECT_FALSE(RenomeiaArquivo(temp_.File("sumiu.jpg"), temp_.File("c.jpg"), true));
    EXPECT_EQ(dialogs->Log(),
              (std::vector<std::string>{"sound|error", failure, "sound|error", failure,
                                        "sound|error", failure, "sound|exclamation", readOnly}));
    EXPECT_EQ(ReadFile(a), "novo A");
    EXPECT_EQ(ReadFile(b), "A");

    // A read-only source loses the read-only bit and is renamed; a change of letter case alone.
    ASSERT_EQ(::chmod(a.c_str(), 0444), 0);
    // A read-only source is still renamed. With the flag false, no message is logged.
    EXPECT_TRUE(RenomeiaArquivo(a, temp_.File("c.jpg"), false));
    // A rename that changes only the letter case is allowed, because the only file with that name
    // in any case is the source itself.
    EXPECT_TRUE(RenomeiaArquivo(temp_.File("c.jpg"), temp_.File("C.jpg"), false));
    EXPECT_EQ(ReadFile(temp_.File("C.jpg")), "novo A");

    // Across file systems, when another one is at hand: copied, then the source removed.
    struct stat tmpInfo {
    }, shmInfo{};
    // This part runs only when /dev/shm is a writable file system on another device than the
    // temporary folder, so that rename() alone cannot move the file.
    if (::stat(temp_.Dir().c_str(), &tmpInfo) == 0 && ::stat("/dev/shm", &shmInfo) == 0 &&
        tmpInfo.st_dev != shmInfo.st_dev && ::access("/dev/shm", W_OK) == 0) {
        // The process id in the name keeps parallel test runs from sharing one file in /dev/shm.
        std::string other = "/dev/shm/velantrisk-" + std::to_string(::getpid()) + ".jpg";
        WriteFile(other, "de outro disco");
        EXPECT_TRUE(RenomeiaArquivo(other, temp_.File("d.jpg"), false));
        EXPECT_FALSE(std::filesystem::exists(other));
        EXPECT_EQ(ReadFile(temp_.File("d.jpg")), "de outro disco");
        // This removes the file should the rename have left it in place.
        std::filesystem::remove(other);
    }
}

TEST_F(PieceFiles, DeleteFilesOfAFormatKeepsSharedAndOutsideFiles) {
    AppState().PathDados = temp_.File("dados/");
    std::filesystem::create_directories(temp_.File("dados/impressas"));
    std::filesystem::create_directories(temp_.File("dados/exterior"));
    for (const char* name : {"so-esta.jpg", "compartilhada.jpg", "d'agua.jpg"})
        WriteFile(temp_.File(std::string("dados/impressas/") + name), "x");
    WriteFile(temp_.File("dados/exterior/ext.jpg"), "x");
    WriteFile(temp_.File("dados/segredo.dat"), "x");
    FakeMateriais db;
    // Each row is entry, format code and piece name. Entry 8 also names compartilhada.jpg, and one
    // row tries to leave the folder through "..".
    db.Rows = {{"7", "JOR", "so-esta.jpg"},
               {"7", "REV", "compartilhada.jpg"},
               {"8", "JOR", "compartilhada.jpg"},
               {"7", "REV", "d'agua.jpg"},
               {"7", "JOR", "../segredo.dat"},
               {"7", "EXT", "ext.jpg"},
               {"7", "FIL", "https://video.example/1"}};

    // The IMP format covers the JOR and REV codes and the impressas folder. Only pieces that no
    // other entry names are deleted.
    ApagaArquivosDoFormato(db, "IMP", "7");
    EXPECT_FALSE(std::filesystem::exists(temp_.File("dados/impressas/so-esta.jpg")));
    EXPECT_FALSE(std::filesystem::exists(temp_.File("dados/impressas/d'agua.jpg")));
    EXPECT_TRUE(std::filesystem::exists(temp_.File("dados/impressas/compartilhada.jpg")))
        << "another entry names it";
    EXPECT_TRUE(std::filesystem::exists(temp_.File("dados/segredo.dat")))
        << "a name that leaves the folder is never deleted";
    EXPECT_TRUE(std::filesystem::exists(temp_.File("dados/exterior/ext.jpg")));
    ASSERT_FALSE(db.Statements.empty());
    EXPECT_EQ(db.Statements[0],
              (std::vector<std::string>{"SELECT Material", "FROM Materiais", "WHERE Cinsc = 7",
                                        "  AND (CodFormato = 'JOR' OR CodFormato = 'REV')"}));
    // The material query is followed by one usage query per piece, in row order: so-esta,
    // compartilhada, then d'agua at index 3. Its apostrophe is doubled inside the SQL literal.
    EXPECT_EQ(db.Statements[3], (std::vector<std::string>{"SELECT Cinsc FROM Materiais",
                                                          "WHERE Material = 'd''agua.jpg'"}));

    db.Statements.clear();
    // EXT uses a single format code and the exterior folder, and its query puts the format
    // condition first.
    ApagaArquivosDoFormato(db, "EXT", "7");
    EXPECT_FALSE(std::filesystem::exists(temp_.File("dados/exterior/ext.jpg")));
    EXPECT_EQ(db.Statements[0],
              (std::vector<std::string>{"SELECT Material FROM Materiais",
                                        "WHERE CodFormato = 'EXT'", "  AND Cinsc = 7"}));

    // FIL throws. So does an entry number that is not purely digits, before anything is deleted.
    EXPECT_THROW(ApagaArquivosDoFormato(db, "FIL", "7"), platform::Exception);
    EXPECT_THROW(ApagaArquivosDoFormato(db, "IMP", "7 OR 1=1"), platform::Exception);

    db.Statements.clear();
    // RemoveLinhasDoFormato issues one DELETE for the entry and the format code, followed by
    // COMMIT FLUSH.
    RemoveLinhasDoFormato(db, "JOR", "7");
    EXPECT_EQ(
        db.Statements,
        (std::vector<std::vector<std::string>>{{"DELETE FROM Materiais", "WHERE Cinsc = 7",
                                                "  AND CodFormato = 'JOR'", "COMMIT FLUSH"}}));
    // Extra SQL text after the number throws, like any entry number that is not purely digits.
    EXPECT_THROW(RemoveLinhasDoFormato(db, "JOR", "7; DELETE FROM Empresas"), platform::Exception);
}
