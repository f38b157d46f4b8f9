/*
 * Builds pictures and a PDF that an ordinary encoder call does not give: repeated JPEG scans, a
 * PNG header with a false size, one-bit PNGs, animated GIFs, CMYK JPEGs, cut-off files. Qt,
 * libjpeg and MuPDF do part of the encoding; the rest is written byte by byte through the small
 * put_ helpers. The picture functions return their bytes and share no state, while
 * write_locked_pdf() writes a file and throws when that fails.
 */
#include "hostile_files_support.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#if __has_include(<jpeglib.h>)
#include <jpeglib.h>
#define KOV_HAVE_JPEGLIB 1
#endif
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "io_image_support.h"

namespace io_support {

namespace {

// Bit-by-bit form of the CRC that PNG chunks carry. Subtracting the low bit from 0 gives a mask of
// all ones or all zeros, so the polynomial is applied only when the bit shifted out was 1.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(engine::ImageBytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(engine::ImageBytes& out, const char* type, const engine::ImageBytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    // Taken after the length has been written: the CRC covers the type and the data, while the
    // length field is left out of it.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(out.data() + start, out.size() - start));
}

void put_le16(engine::ImageBytes& out, int v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

engine::ImageBytes progressive_jpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = height / 4; y < height * 3 / 4; ++y)
        for (int x = width / 4; x < width * 3 / 4; ++x) image.setPixel(x, y, qRgb(40, 90, 160));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(90);
    writer.write(image);
    return engine::ImageBytes(data.begin(), data.end());
}

// Repeats the last scan of a progressive JPEG until the file has the wanted number: with 10 scans
// found and 12 wanted, two copies are added. When enough scans are there already, the file comes
// out as encoded.
engine::ImageBytes jpeg_with_scans(int scans, int width, int height) {
    engine::ImageBytes file = progressive_jpeg(width, height);
    std::size_t last_sos = 0;
    int have = 0;
    for (std::size_t i = 0; i + 1 < file.size(); ++i) {
        // In entropy-coded data an FF is always followed by 00 or a restart code.
        if (file[i] == 0xFF && file[i + 1] == 0xDA) {
            last_sos = i;
            ++have;
        }
    }
    const engine::ImageBytes scan(file.begin() + static_cast<std::ptrdiff_t>(last_sos), file.end() - 2);
    file.resize(file.size() - 2);  // without the end marker
    for (int i = have; i < scans; ++i) file.insert(file.end(), scan.begin(), scan.end());
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}

engine::ImageBytes png_claiming(std::uint32_t width, std::uint32_t height) {
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::white);
    engine::ImageBytes png = encode(small, "png");
    // The IHDR chunk follows the 8-byte signature: length, type, width, height, ...
    for (int i = 0; i < 4; ++i) {
        // Width starts at 8 + 4 + 4 = 16 (signature, length, type) and height four bytes later;
        // the pixel data stays that of an 8 x 8 picture.
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    // The checksum covers 4 type bytes and 13 data bytes from offset 12, so it is stored at 12 +
    // 17 = 29. With the old one a decoder could refuse the file for its CRC before looking at the
    // size.
    const std::uint32_t crc = crc32(png.data() + 12, 4 + 13);
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

engine::ImageBytes one_bit_png(int width, int height) {
    // Rounded up to whole bytes: a width of 10 needs 2 bytes, so a row takes 3 with its filter
    // byte.
    const std::size_t row = 1 + (static_cast<std::size_t>(width) + 7) / 8;  // filter byte + packed bits
    // All bits set means white; only the filter byte of each row goes back to 0, for no filter.
    // Such uniform rows pack very small for their size.
    QByteArray raw(static_cast<qsizetype>(row * static_cast<std::size_t>(height)), '\xFF');
    for (int y = 0; y < height; ++y) raw[static_cast<qsizetype>(row * static_cast<std::size_t>(y))] = 0;
    const QByteArray packed = qCompress(raw, 9);
    raw.clear();
    engine::ImageBytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    engine::ImageBytes ihdr;
    put_be32(ihdr, static_cast<std::uint32_t>(width));
    put_be32(ihdr, static_cast<std::uint32_t>(height));
    ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // 1 bit, grey, deflate, no filter change, no interlace
    put_chunk(png, "IHDR", ihdr);
    // qCompress puts the length in front of the zlib stream.
    put_chunk(png, "IDAT", engine::ImageBytes(packed.begin() + 4, packed.end()));
    put_chunk(png, "IEND", {});
    return png;
}

engine::ImageBytes gif_bytes(int width, int height, int frames) {
    // 7-bit codes plus clear and end make 8-bit codes; a clear code before the
    // table would grow to 256 entries keeps every code one byte, so each pixel
    // is written as its own palette index.
    engine::ImageBytes gif{'G', 'I', 'F', '8', '9', 'a'};
    put_le16(gif, width);
    put_le16(gif, height);
    gif.insert(gif.end(), {0xF6, 0, 0});  // global table of 128 colours
    for (int i = 0; i < 128; ++i) {
        // Entry 1 is white, entry 2 red and the rest black, so the first three frames are black,
        // white and red.
        const std::uint8_t v = i == 1 ? 255 : 0;
        gif.insert(gif.end(), {static_cast<std::uint8_t>(i == 2 ? 255 : v), v, v});
    }
    for (int f = 0; f < frames; ++f) {
        gif.insert(gif.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});  // 0.1 s per frame
        gif.push_back(0x2C);
        put_le16(gif, 0);
        put_le16(gif, 0);
        put_le16(gif, width);
        put_le16(gif, height);
        gif.push_back(0);
        gif.push_back(7);  // minimum code size
        engine::ImageBytes codes;
        const long long pixels = static_cast<long long>(width) * height;
        for (long long p = 0; p < pixels; ++p) {
            // Codes 0 to 127 are colours, 128 and 129 control codes, so new entries start at 130.
            // The first code after a clear adds none; 99 more fill the table up to 228, still
            // below 256.
            if (p % 100 == 0) codes.push_back(128);  // clear
            codes.push_back(static_cast<std::uint8_t>(f % 128));
        }
        codes.push_back(129);  // end of information
        // GIF data comes in blocks of at most 255 bytes, each after its length: 600 codes become
        // blocks of 255, 255 and 90, and a zero length ends them.
        for (std::size_t at = 0; at < codes.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
            gif.push_back(static_cast<std::uint8_t>(n));
            gif.insert(gif.end(), codes.begin() + static_cast<std::ptrdiff_t>(at),
                       codes.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        gif.push_back(0);
    }
    gif.push_back(0x3B);
    return gif;
}

// Every pixel gets the same ink amounts, each from 0 to 255. Built without jpeglib it returns no
// bytes, which a caller has to check before using the result.
engine::ImageBytes cmyk_jpeg(int width, int height, int c, int m, int y, int k) {
#ifndef KOV_HAVE_JPEGLIB
    (void)width, (void)height, (void)c, (void)m, (void)y, (void)k;
    return {};
#else
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = TRUE;
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Adobe CMYK JPEGs store inverted ink amounts.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 4);
    for (int x = 0; x < width; ++x) {
        row[static_cast<std::size_t>(x) * 4 + 0] = static_cast<JSAMPLE>(255 - c);
        row[static_cast<std::size_t>(x) * 4 + 1] = static_cast<JSAMPLE>(255 - m);
        row[static_cast<std::size_t>(x) * 4 + 2] = static_cast<JSAMPLE>(255 - y);
        row[static_cast<std::size_t>(x) * 4 + 3] = static_cast<JSAMPLE>(255 - k);
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing flushes the last data and sets buffer and size, so the copy comes after it. The
    // library allocated the buffer with malloc and leaves freeing it to the caller.
    jpeg_finish_compress(&cinfo);
    engine::ImageBytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
#endif
}

// The product comes before the division: 2500 bytes at 333 per mille give 832500 / 1000 = 832.
// per_mille must lie between 0 and 1000.
engine::ImageBytes truncated_to(const engine::ImageBytes& bytes, int per_mille) {
    return engine::ImageBytes(bytes.begin(),
                              bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * static_cast<std::size_t>(per_mille) / 1000));
}

void write_locked_pdf(const std::string& pdf, const std::filesystem::path& path, const std::string& password) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx == nullptr) throw std::runtime_error("no MuPDF context");
    fz_register_document_handlers(ctx);
    const std::string out = path.string();
    // fz_try is built on setjmp; without volatile, values assigned inside the block could be lost
    // after an error jumps out, and the drops below would miss them.
    fz_buffer* volatile buf = nullptr;
    fz_stream* volatile stream = nullptr;
    pdf_document* volatile doc = nullptr;
    volatile bool failed = false;
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size());
        stream = fz_open_buffer(ctx, buf);
        doc = pdf_open_document_with_stream(ctx, stream);
        pdf_write_options opts = pdf_default_write_options;
        opts.do_encrypt = PDF_ENCRYPT_AES_256;
        opts.permissions = -1;
        std::snprintf(opts.upwd_utf8, sizeof opts.upwd_utf8, "%s", password.c_str());
        std::snprintf(opts.opwd_utf8, sizeof opts.opwd_utf8, "%s-owner", password.c_str());
        pdf_save_document(ctx, doc, out.c_str(), &opts);
    }
    fz_always(ctx) {
        pdf_drop_document(ctx, doc);
        fz_drop_stream(ctx, stream);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) { failed = true; }
    fz_drop_context(ctx);
    // Thrown only once the context is dropped; throwing inside fz_catch would skip that call and
    // leak the context.
    if (failed) throw std::runtime_error("cannot write the locked PDF");
}

}  // namespace io_support
