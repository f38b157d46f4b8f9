// The text page the benchmarks recognise: lines of mixed Chinese and Latin
// document text drawn with the CJK font the tests use.
#pragma once

#include <algorithm>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

namespace bench_support {

inline const char* const TEXT[] = {
    "第一章 总则",
    "为了规范本地文字识别软件的使用，保障用户数据安全，制定本规定。",
    "本规定适用于在个人电脑上离线运行的识别程序及其模型文件。",
    "The program reads printed text from images and PDF pages on the CPU.",
    "模型包由检测、方向分类和识别三个模型组成，下载后校验摘要。",
    "Each page is rendered at 144 pixels per inch before recognition.",
    "识别结果可以复制，也可以导出为纯文本、Markdown 或 JSON 格式。",
    "2024 年 3 月 15 日发布，自发布之日起施行。",
};

// A text page: `lines` lines at `pixel_size`, cycling through TEXT from `first`.
inline QImage document(int width, int height, int pixel_size, int lines, int first = 0) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font("Noto Sans CJK SC");
    font.setPixelSize(pixel_size);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const int step = (height - 2 * pixel_size * 3) / std::max(lines, 1);
    for (int i = 0; i < lines; ++i) {
        painter.drawText(pixel_size * 3, pixel_size * 3 + i * step + pixel_size,
                         QString::fromUtf8(TEXT[(first + i) % (sizeof TEXT / sizeof TEXT[0])]));
    }
    return image;
}

}  // namespace bench_support
