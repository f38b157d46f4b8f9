#!/usr/bin/env python3
"""Takes the HTML5 parser (gumbo) out of MuPDF's source/fitz/xml.c.

fz_parse_xml_from_html5 then reports that the parser is not built in; only the
HTML and EPUB readers call it, and the Windows build leaves those out.
usage: mupdf-without-html5.py path/to/xml.c
"""
import re
import sys

path = sys.argv[1]
text = open(path, encoding="utf-8").read()
if "#include <gumbo.h>" not in text:
    sys.exit(0)  # already done
text = text.replace("#include <gumbo.h>\n", "")
start = text.index("struct mem_gumbo {")
head = text.index("fz_xml *\nfz_parse_xml_from_html5(fz_context *ctx, fz_buffer *buf)\n{", start)
# The function ends at the first line holding only "}" after its start.
end = re.compile(r"^}\n", re.M).search(text, head).end()
text = (text[:start] +
        "fz_xml *\nfz_parse_xml_from_html5(fz_context *ctx, fz_buffer *buf)\n{\n"
        "\tfz_throw(ctx, FZ_ERROR_GENERIC, \"HTML5 parser not built in\");\n}\n" +
        text[end:])
open(path, "w", encoding="utf-8").write(text)
