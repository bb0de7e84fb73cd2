// SecretMask: keeps credentials that travel inside URLs out of the log. Every line the logger
// writes passes through it, FFmpeg's own lines included, so a token in an input URL or a
// presigned address is never written whatever component prints the URL.
//
// Masked: the user information of a URL ("rtsp://admin:pa55@cam/x" -> "rtsp://***@cam/x") and
// the values of the query parameters token, password, passphrase, X-Amz-Signature and
// X-Amz-Security-Token (names compared without case; "?token=abc&x=1" -> "?token=***&x=1").
// A value ends at '&', ';', '#', a quote or white space.
//
// Pure and thread-safe. Costs a scan of the text for "://" and '='; lines without either are
// not copied.
#pragma once

#include <string>

// True with *masked the text with every secret replaced by "***"; false (and *masked
// untouched) when the text holds none.
bool MaskSecrets(const char* text, std::string* masked);

// `text` with its secrets masked, for texts built before they are logged (messages, ids).
std::string MaskedSecrets(const std::string& text);
