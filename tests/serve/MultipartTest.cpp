// The multipart/form-data reader on the bodies real clients send (curl, Python's requests, a
// browser's FormData) and on the malformed ones it must refuse, and the media types.

#include "serve/Multipart.h"

#include <gtest/gtest.h>

#include <string>

namespace tarquel::serve {
namespace {

// As the boundary parameter would give it. The delimiter lines in a body put two more dashes in
// front.
constexpr std::string_view kBoundary = "------------------------d74496d66958873e";

// Builds a body from parts that each hold their headers, a blank line and the data. The CRLF added
// after a part belongs to the delimiter that follows, not to the data. With closed false the final
// delimiter is left off, as in a body cut short.
std::string Body(std::initializer_list<std::string> parts, bool closed = true) {
  std::string body;
  for (const std::string& part : parts) {
    body += "--" + std::string(kBoundary) + "\r\n" + part + "\r\n";
  }
  if (closed) {
    body += "--" + std::string(kBoundary) + "--\r\n";
  }
  return body;
}

TEST(Multipart, ReadsTheShapesThatCurlRequestsAndBrowsersSend) {
  // curl -F image=@a.jpg -F min_confidence=0.6
  const std::string curl =
      Body({"Content-Disposition: form-data; name=\"image\"; filename=\"a.jpg\"\r\n"
            "Content-Type: image/jpeg\r\n\r\n\xFF\xD8\r\n--not-the-boundary\r\n\xFF\xD9",
            "Content-Disposition: form-data; name=\"min_confidence\"\r\n\r\n0.6"});
  const MultipartBody form = ParseMultipart(curl, kBoundary);
  ASSERT_TRUE(form.ok()) << form.error;
  // Stops the test if the count is wrong, as the checks below index the parts.
  ASSERT_EQ(form.parts.size(), 2u);
  EXPECT_EQ(form.parts[0].name, "image");
  EXPECT_EQ(form.parts[0].fileName, "a.jpg");
  EXPECT_EQ(form.parts[0].contentType, "image/jpeg");
  // The data itself holds a CRLF and two dashes, which look like the start of a delimiter. Only
  // the full boundary may end the part, and the bytes on both sides must come through unchanged,
  // without the CRLF that precedes the real delimiter.
  EXPECT_EQ(form.parts[0].data, "\xFF\xD8\r\n--not-the-boundary\r\n\xFF\xD9");
  EXPECT_EQ(form.Find("min_confidence")->data, "0.6");
  // An absent field gives a null pointer, so a caller has to check before dereferencing, unless
  // the field is known to be there as above.
  EXPECT_EQ(form.Find("api_key"), nullptr);

  // requests' files={"image": bytes}: the field's name as the file name, no Content-Type; a
  // preamble and an epilogue around the parts, a name with an escaped quote, and filename*.
  const std::string requests =
      "preamble\r\n" +
      Body({"Content-Disposition: form-data; name=\"image\"; filename=\"image\"\r\n\r\n",
            "content-disposition: form-data; name=image; filename=\"say \\\"hi\\\".png\"; "
            "filename*=UTF-8''%E7%81%AB.png\r\n\r\nxyz"}) +
      "epilogue";
  const MultipartBody second = ParseMultipart(requests, kBoundary);
  ASSERT_TRUE(second.ok()) << second.error;
  // Both parts are called "image": a repeated field name is no error, and each part is kept in the
  // order sent. The second also shows that header names match in any case and that a name may come
  // without quotes.
  ASSERT_EQ(second.parts.size(), 2u);
  EXPECT_EQ(second.parts[0].fileName, "image");
  // Headers followed at once by the next delimiter make a part with empty data, not a malformed
  // one.
  EXPECT_EQ(second.parts[0].data, "");
  EXPECT_EQ(second.parts[1].fileName, "\xE7\x81\xAB.png");  // filename* wins
}

TEST(Multipart, RefusesMalformedBodiesWithTheReason) {
  // The headers and data of a complete valid part. Cases below reuse it so that just one thing is
  // wrong: the missing closing delimiter, or the second Content-Disposition.
  const std::string disposition = "Content-Disposition: form-data; name=\"image\"\r\n\r\nx";
  // Each case has a label for the failure output, the body, and a fragment that the reason must
  // contain. The fragment matters: it shows that the body was refused for the intended fault and
  // not for some other one.
  const struct {
    const char* what;
    std::string body;
    const char* error;
  } cases[] = {
      {"no boundary line", "just bytes", "no boundary line"},
      {"no closing delimiter", Body({disposition}, false), "ends before its closing boundary"},
      {"no blank line after the headers",
       "--" + std::string(kBoundary) + "\r\nContent-Disposition: form-data; name=a\r\n",
       "not ended by a blank line"},
      {"no Content-Disposition", Body({"Content-Type: text/plain\r\n\r\nx"}),
       "no Content-Disposition"},
      {"no name", Body({"Content-Disposition: form-data; filename=\"a\"\r\n\r\nx"}), "has no name"},
      {"not form-data", Body({"Content-Disposition: attachment; name=a\r\n\r\nx"}),
       "not form-data"},
      {"a folded header", Body({"Content-Disposition: form-data;\r\n name=a\r\n\r\nx"}), "folded"},
      // CR, then a backslash and LF: unquoted, the name would hold a line break.
      {"a lone CR", Body({"Content-Disposition: form-data; name=\"a\r\\\nb\"\r\n\r\nx"}),
       "lone CR or LF"},
      {"a parameter twice", Body({"Content-Disposition: form-data; name=a; name=b\r\n\r\nx"}),
       "given twice"},
      {"an unterminated quote", Body({"Content-Disposition: form-data; name=\"a\r\n\r\nx"}),
       "unterminated"},
      {"two dispositions", Body({"Content-Disposition: form-data; name=a\r\n" + disposition}),
       "two Content-Disposition"},
      {"a delimiter line not ended by CRLF", "--" + std::string(kBoundary) + "x\r\n",
       "not ended by CRLF"},
      {"a bad filename*",
       Body({"Content-Disposition: form-data; name=a; filename*=latin1''x\r\n\r\n"}), "filename*"},
      // What a quoted filename cannot hold, a decoded filename* could: a line break, an
      // escape sequence, a C1 control in UTF-8, a byte that is no UTF-8.
      {"a filename* with CR LF",
       Body({"Content-Disposition: form-data; name=a; filename*=UTF-8''a%0D%0Ab.jpg\r\n\r\nx"}),
       "filename* decodes to control characters"},
      {"a filename* with ESC",
       Body({"Content-Disposition: form-data; name=a; "
             "filename*=UTF-8''%1B%5D52%3Bc%3BeA%07\r\n\r\nx"}),
       "filename* decodes to control characters"},
      {"a filename* with U+009B",
       Body({"Content-Disposition: form-data; name=a; filename*=UTF-8''a%C2%9Bb\r\n\r\nx"}),
       "filename* decodes to control characters"},
      {"a filename* not UTF-8",
       Body({"Content-Disposition: form-data; name=a; filename*=utf-8''caf%E9.jpg\r\n\r\nx"}),
       "bytes that are not UTF-8"},
  };
  for (const auto& c : cases) {
    const MultipartBody form = ParseMultipart(c.body, kBoundary);
    EXPECT_FALSE(form.ok()) << c.what;
    EXPECT_NE(form.error.find(c.error), std::string::npos) << c.what << ": " << form.error;
    // A refused body hands out no parts, not even those that were complete before the fault, so a
    // caller cannot act on half a form.
    EXPECT_TRUE(form.parts.empty()) << c.what;
  }
}

TEST(Multipart, BoundsThePartsAndTheHeaderBytes) {
  std::initializer_list<std::string> three = {"Content-Disposition: form-data; name=a\r\n\r\n1",
                                              "Content-Disposition: form-data; name=b\r\n\r\n2",
                                              "Content-Disposition: form-data; name=c\r\n\r\n3"};
  // The first limit counts parts and may be reached but not passed: three parts fit a limit of 3,
  // and with a limit of 2 the same body is refused.
  EXPECT_TRUE(ParseMultipart(Body(three), kBoundary, {3, 8192}).ok());
  EXPECT_NE(ParseMultipart(Body(three), kBoundary, {2, 8192}).error.find("more than 2 parts"),
            std::string::npos);
  // The data is a single byte, so only the 9000 bytes of padding in the header can be what is too
  // long. No limits are passed, which makes this a check of the default bound.
  const std::string longHeader = Body(
      {"Content-Disposition: form-data; name=a\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\n1"});
  EXPECT_NE(ParseMultipart(longHeader, kBoundary).error.find("too long"), std::string::npos);
}

TEST(MediaTypes, ParseParametersAndCheckTheBoundary) {
  std::string error;
  const std::optional<MediaType> type =
      ParseMediaType("Multipart/Form-Data; charset=utf-8;  boundary=\"a b'c\"", error);
  ASSERT_TRUE(type) << error;
  // The type is compared in lower case, whatever case the client wrote it in.
  EXPECT_EQ(type->type, "multipart/form-data");
  EXPECT_EQ(type->Parameter("charset"), "utf-8");
  // The quotes are removed, while the space and the apostrophe inside them stay: both are allowed
  // in a boundary if the space is not last.
  EXPECT_EQ(FormDataBoundary(*type, error), "a b'c");

  // In turn: nothing at all, no slash, no subtype, no type, a parameter without a name, one
  // without a value, and a quote that is never closed.
  for (const char* bad :
       {"", "image", "image/", "/png", "image/png; =x", "image/png; q", "a/b; c=\"d"}) {
    EXPECT_FALSE(ParseMediaType(bad, error)) << bad;
  }
  // A boundary that is absent, empty, ends in a space or holds a character not allowed in one, and
  // a type that is not form data.
  for (const char* bad :
       {"multipart/form-data", "multipart/form-data; boundary=\"\"",
        "multipart/form-data; boundary=\"ends in space \"",
        "multipart/form-data; boundary=\"semi;colon\"", "image/png; boundary=x"}) {
    const std::optional<MediaType> parsed = ParseMediaType(bad, error);
    // Either step may refuse: the parser, or the boundary check on what it parsed.
    EXPECT_TRUE(!parsed || !FormDataBoundary(*parsed, error)) << bad;
  }
  // A boundary may have at most 70 characters, so 71 is the first length refused. The media type
  // itself still parses, which leaves the refusal to FormDataBoundary.
  const std::optional<MediaType> longBoundary =
      ParseMediaType("multipart/form-data; boundary=" + std::string(71, 'b'), error);
  ASSERT_TRUE(longBoundary);
  EXPECT_FALSE(FormDataBoundary(*longBoundary, error));
}

}  // namespace
}  // namespace tarquel::serve
