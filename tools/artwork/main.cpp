// Paints the resource images of the program with QPainter:
//   1.png   the logo of the welcome page (256 x 256)
//   2.png   the mark at the left end of the header (44 px high, shown at 22)
//   KOV.ico the window icon, 16 to 256 px in one file
// Usage: kov_artwork --out DIR
//
// The logo is a scanner's viewfinder over lines of text on an accent-coloured
// tile; the mark is that tile followed by the letters K, O, V drawn as strokes,
// so no font is involved and the output is the same on every machine.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

namespace {

const QColor ACCENT(0x29, 0xAB, 0xE2);
const QColor ACCENT_DARK(0x1B, 0x8F, 0xBE);

// The tile: a rounded square filling `side` px at (x, y), with the viewfinder
// corners and three text lines in white. Small sizes get fewer, bolder strokes.
void paint_tile(QPainter& p, double x, double y, double side)
{
    p.save();
    p.translate(x, y);
    p.scale(side, side);  // from here on the tile is the unit square

    const bool tiny = side < 28;
    const double margin = tiny ? 0.02 : 0.04;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(margin, margin, 1 - 2 * margin, 1 - 2 * margin), 0.22, 0.22);
    QLinearGradient fill(0, 0, 0, 1);
    fill.setColorAt(0.0, ACCENT);
    fill.setColorAt(1.0, ACCENT_DARK);
    p.fillPath(tile, fill);

    QPen white(Qt::white);
    white.setCapStyle(Qt::RoundCap);
    white.setJoinStyle(Qt::RoundJoin);

    // Viewfinder corners.
    white.setWidthF(tiny ? 0.11 : 0.075);
    p.setPen(white);
    const double lo = tiny ? 0.22 : 0.23;
    const double hi = 1 - lo;
    const double arm = tiny ? 0.17 : 0.15;
    const QPointF corners[4][3] = {
        {{lo, lo + arm}, {lo, lo}, {lo + arm, lo}},
        {{hi - arm, lo}, {hi, lo}, {hi, lo + arm}},
        {{hi, hi - arm}, {hi, hi}, {hi - arm, hi}},
        {{lo + arm, hi}, {lo, hi}, {lo, hi - arm}},
    };
    for (const auto& c : corners) {
        p.drawPolyline(c, 3);
    }

    // Text lines of uneven length, as a page would have.
    white.setWidthF(tiny ? 0.11 : 0.07);
    p.setPen(white);
    if (tiny) {
        p.drawLine(QPointF(0.40, 0.43), QPointF(0.60, 0.43));
        p.drawLine(QPointF(0.40, 0.58), QPointF(0.54, 0.58));
    } else {
        p.drawLine(QPointF(0.37, 0.38), QPointF(0.63, 0.38));
        p.drawLine(QPointF(0.37, 0.50), QPointF(0.59, 0.50));
        p.drawLine(QPointF(0.37, 0.62), QPointF(0.52, 0.62));
    }
    p.restore();
}

QImage blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

QImage logo(int side)
{
    QImage img = blank(side, side);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    paint_tile(p, 0, 0, side);
    p.end();
    return img;
}

// Tile plus the letters K, O, V; `h` is the image height.
QImage mark(int h)
{
    const double cap_top = 0.24 * h;
    const double cap_bottom = 0.76 * h;
    const double stroke = 0.13 * h;
    const double letter = 0.42 * h;  // width of K and V
    const double gap = 0.17 * h;
    const double o_width = 0.50 * h;

    const double k_x = h + 0.24 * h;
    const double o_x = k_x + letter + gap;
    const double v_x = o_x + o_width + gap;
    const int width = static_cast<int>(std::ceil(v_x + letter + stroke));

    QImage img = blank(width, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    paint_tile(p, 0, 0, h);

    QPen pen(ACCENT_DARK);
    pen.setWidthF(stroke);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);

    const double mid = (cap_top + cap_bottom) / 2;
    const double stem = k_x + stroke / 2;
    p.drawLine(QPointF(stem, cap_top), QPointF(stem, cap_bottom));
    p.drawLine(QPointF(k_x + letter, cap_top), QPointF(stem, mid + 0.02 * h));
    p.drawLine(QPointF(k_x + 0.36 * letter, mid - 0.06 * h), QPointF(k_x + letter + 0.02 * h, cap_bottom));

    const double half = stroke / 2;
    p.drawEllipse(QRectF(o_x + half, cap_top + half, o_width - stroke, cap_bottom - cap_top - stroke));

    QPainterPath v;
    v.moveTo(v_x, cap_top);
    v.lineTo(v_x + letter / 2 + half * 0.2, cap_bottom - half);
    v.lineTo(v_x + letter + half * 0.4, cap_top);
    p.drawPath(v);
    p.end();
    return img;
}

void put16(QByteArray& out, std::uint16_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void put32(QByteArray& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// An icon image as a 32-bit bottom-up DIB with an all-clear AND mask, the form
// every ICO reader understands.
QByteArray dib_entry(const QImage& source)
{
    const QImage img = source.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width();
    const int h = img.height();
    QByteArray out;
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(w));
    put32(out, static_cast<std::uint32_t>(2 * h));  // colour rows plus mask rows
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);  // BI_RGB
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            out.append(static_cast<char>(qBlue(row[x])));
            out.append(static_cast<char>(qGreen(row[x])));
            out.append(static_cast<char>(qRed(row[x])));
            out.append(static_cast<char>(qAlpha(row[x])));
        }
    }
    const int mask_row = ((w + 31) / 32) * 4;
    out.append(QByteArray(mask_row * h, '\0'));
    return out;
}

QByteArray png_bytes(const QImage& img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// ICO container: directory first, then the images; 256 px as PNG (as Windows
// expects for that size), the smaller ones as DIBs.
QByteArray ico(const std::vector<int>& sizes)
{
    std::vector<QByteArray> payloads;
    for (int s : sizes) {
        const QImage img = logo(s);
        payloads.push_back(s >= 256 ? png_bytes(img) : dib_entry(img));
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1);  // icon
    put16(out, static_cast<std::uint16_t>(sizes.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const int s = sizes[i];
        out.append(static_cast<char>(s >= 256 ? 0 : s));  // 0 stands for 256
        out.append(static_cast<char>(s >= 256 ? 0 : s));
        out.append('\0');  // no palette
        out.append('\0');
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(payloads[i].size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(payloads[i].size());
    }
    for (const QByteArray& payload : payloads) {
        out.append(payload);
    }
    return out;
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::string(argv[1]) != "--out") {
        std::fprintf(stderr, "usage: %s --out DIR\n", argc > 0 ? argv[0] : "kov_artwork");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[2]);
    bool ok = write_file(dir + "/1.png", png_bytes(logo(256)));
    ok = write_file(dir + "/2.png", png_bytes(mark(44))) && ok;
    ok = write_file(dir + "/KOV.ico", ico({16, 24, 32, 48, 64, 128, 256})) && ok;
    return ok ? 0 : 1;
}
