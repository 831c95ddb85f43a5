#pragma once
// How a reader guesses the encoding of a document from its first bytes.
// Encoding numbers: 1 UTF-32 LE, 2 UTF-16 LE, 3 UTF-8, 4 system code page;
// 0 "ERROR" (declared UTF-8 that is not UTF-8), 5 Shift-JIS, 6 GB2312,
// 7 Big5, 8 GBK are guesses that no reader decodes.

// Writes the encoding name that the first bytes of an XML document suggest
// into name (room for at least 200 units, zero-terminated) and returns name.
char16_t* guessEncodingName(const unsigned char* bytes, int count, char16_t* name);
// The encoding number of an encoding name, compared without regard to case.
int encodingNumberOfName(const char16_t* name);
int guessXmlEncoding(const unsigned char* bytes, int count);
// 2 (UTF-16) or 3 (UTF-8).
int guessJsonEncoding(const unsigned char* bytes, int count);
