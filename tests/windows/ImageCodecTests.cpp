// The PNG and JPEG codecs of the Windows build (src/shells/windows/ImageCodecs.c) through JUCE's
// own image loaders: the PNG kinds the loaders must read, round trips through JUCE's writers,
// and damaged files refused without a crash.
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Tiny PNGs of the kinds JUCE's writer never makes (made with zlib, one per colour type).
constexpr char palettePng[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02"
        "\x08\x03\x00\x00\x00\x45\x68\xfd\x16\x00\x00\x00\x0c\x50\x4c\x54\x45\xff\x00\x00\x00\xff\x00\x00"
        "\x00\xff\xff\xff\xff\xfb\x00\x60\xf6\x00\x00\x00\x04\x74\x52\x4e\x53\xff\xff\xff\x00\x40\x2a\xa9"
        "\xf4\x00\x00\x00\x0e\x49\x44\x41\x54\x78\x9c\x63\x60\x60\x64\x60\x62\x06\x00\x00\x11\x00\x07\x9e"
        "\xa2\x2a\x12\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
constexpr char gray16Png[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01"
        "\x10\x00\x00\x00\x00\x81\xd9\xfc\x15\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\x10\x32\xf9\xcf"
        "\x00\x00\x02\xe7\x01\x46\x7f\xfb\x8c\x42\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
constexpr char grayAlphaPng[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x01"
        "\x08\x04\x00\x00\x00\x5e\x2b\xb7\x01\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\x70\xf8\xdf\xc0"
        "\x00\x00\x05\x02\x01\xc0\x7c\x81\x16\x3b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
constexpr char interlacedPng[] =
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02"
        "\x08\x02\x00\x00\x01\x8a\xd3\xaa\xe5\x00\x00\x00\x17\x49\x44\x41\x54\x78\x9c\x63\xe0\x12\x91\x63"
        "\xd0\x30\xb2\x61\x70\x0b\x88\x4a\xc9\xab\x00\x00\x0f\x55\x03\x0d\x19\x26\xfa\x48\x00\x00\x00\x00"
        "\x49\x45\x4e\x44\xae\x42\x60\x82";

juce::Image decode (juce::ImageFileFormat& format, const void* data, size_t size)
{
    // The false argument makes the stream read the caller's bytes in place instead of copying
    // them. The stream dies with this call, so the data has to stay alive only until decodeImage
    // returns.
    juce::MemoryInputStream in (data, size, false);
    return format.decodeImage (in);
}

juce::Image decode (juce::ImageFileFormat& format, const juce::MemoryBlock& block)
{
    return decode (format, block.getData(), block.getSize());
}

juce::MemoryBlock encode (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so need
    // a void function. After a failed write the test is marked failed and the caller still gets
    // whatever bytes were written.
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

/** A smooth picture with a few hard edges, so JPEG keeps it close. */
juce::Image testPicture (juce::Image::PixelFormat pixelFormat, int width, int height)
{
    juce::Image image (pixelFormat, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Alpha is either 0 or 255. JUCE keeps ARGB pixels premultiplied, so a value in
            // between would round the colours and spoil the exact comparison of the PNG round
            // trip. For example (0,0) and (1,2) are transparent, (1,0) is opaque.
            const auto alpha = pixelFormat == juce::Image::ARGB ? (juce::uint8) ((x + y) % 3 == 0 ? 0 : 255) : (juce::uint8) 255;
            // Red ramps with x and green with y: at width 64 the last column gets 63 * 255 / 64 =
            // 251. Blue gives the hard edge, jumping from 40 to 200 at half the width.
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (x * 255 / width), (juce::uint8) (y * 255 / height),
                                                  (juce::uint8) (x < width / 2 ? 40 : 200), alpha));
        }
    return image;
}
} // namespace

TEST (ImageCodecs, PngKindsDecodeToTheirPixels)
{
    // The argb values run row by row from the top left, width * height of them. Sizes are passed
    // as sizeof minus 1 to leave out the zero byte that ends each string literal.
    struct Case { const char* name; const char* data; size_t size; int width, height; bool alpha; std::vector<juce::uint32> argb; };
    const Case cases[] = {
        { "palette with a transparent entry", palettePng, sizeof (palettePng) - 1, 2, 2, true,
          { 0xffff0000, 0xff00ff00, 0xff0000ff, 0x00000000 } },
        { "16-bit grey", gray16Png, sizeof (gray16Png) - 1, 2, 1, false, { 0xff121212, 0xffffffff } },
        { "grey and alpha", grayAlphaPng, sizeof (grayAlphaPng) - 1, 2, 1, true, { 0xff404040, 0x00000000 } },
        { "interlaced RGB", interlacedPng, sizeof (interlacedPng) - 1, 2, 2, false,
          { 0xff0a141e, 0xff28323c, 0xff46505a, 0xff646e78 } },
    };

    juce::PNGImageFormat png;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = decode (png, c.data, c.size);
        // Stops the whole test, not just this case, since size and pixel checks mean nothing on an
        // invalid image. The trace above puts the case's name into the failure message.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        EXPECT_EQ (image.hasAlphaChannel(), c.alpha);
        // Turns the flat index into a position: in a picture 2 wide, i = 3 is column 1, row 1.
        for (int i = 0; i < c.width * c.height; ++i)
            EXPECT_EQ (image.getPixelAt (i % c.width, i / c.width).getARGB(), c.argb[(size_t) i]) << "pixel " << i;
    }
}

TEST (ImageCodecs, PngAndJpegRoundTrips)
{
    juce::PNGImageFormat png;
    for (auto pixelFormat : { juce::Image::RGB, juce::Image::ARGB })
    {
        // At 37 pixels an RGB row takes 111 bytes, not a multiple of four, so a mix-up between
        // packed and padded row lengths would show as shifted pixels.
        const auto original = testPicture (pixelFormat, 37, 23);
        const auto file = encode (png, original);
        // canUnderstand reads from the stream it is given, so it gets one of its own; decode opens
        // a fresh stream at the first byte.
        juce::MemoryInputStream probe (file, false);
        ASSERT_TRUE (png.canUnderstand (probe));
        const auto back = decode (png, file);
        ASSERT_TRUE (back.isValid());
        ASSERT_EQ (back.getBounds(), original.getBounds());
        EXPECT_EQ (back.hasAlphaChannel(), original.hasAlphaChannel());
        // PNG is lossless, so the match must be exact. ASSERT stops at the first wrong pixel
        // instead of printing up to 37 * 23 = 851 failures.
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x)
                ASSERT_EQ (back.getPixelAt (x, y).getARGB(), original.getPixelAt (x, y).getARGB()) << x << "," << y;
    }

    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.95f);
    const auto original = testPicture (juce::Image::RGB, 64, 48);
    const auto file = encode (jpeg, original);
    // The cast matters where char is signed: 0xff would otherwise be -1 and compare unequal to
    // 0xffu.
    EXPECT_EQ ((unsigned char) static_cast<const char*> (file.getData())[0], 0xffu);
    const auto back = decode (jpeg, file);
    ASSERT_TRUE (back.isValid());
    ASSERT_EQ (back.getBounds(), original.getBounds());
    // JPEG is lossy, so the test sums the absolute differences of red, green and blue and limits
    // their mean. With 64 * 48 * 3 = 9216 values, a mean below 4.0 means a sum below 36864.
    double error = 0.0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const auto a = original.getPixelAt (x, y), b = back.getPixelAt (x, y);
            error += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
        }
    EXPECT_LT (error / (64 * 48 * 3), 4.0);
}

TEST (ImageCodecs, DamagedFilesAreRefused)
{
    juce::PNGImageFormat png;
    const auto good = encode (png, testPicture (juce::Image::RGB, 16, 16));
    const std::string bytes (static_cast<const char*> (good.getData()), good.getSize());
    // Position of the chunk's type name. The chunk starts four bytes earlier with its length and
    // its data starts four bytes later; cutPixels is sliced by these offsets and ends with the
    // last 12 bytes of the file, the closing IEND chunk.
    const auto idat = bytes.find ("IDAT");
    ASSERT_NE (idat, std::string::npos);

    std::string hugeHeader (palettePng, sizeof (palettePng) - 1);
    // Width and height sit at byte 16, after the 8-byte signature, the 4-byte chunk length and the
    // 4-byte chunk type. The explicit length 8 is needed because the text starts with a zero byte
    // and would otherwise make an empty string.
    hugeHeader.replace (16, 8, std::string ("\x00\x01\x00\x00\x00\x01\x00\x00", 8));   // 65536 x 65536

    // A well-formed stream whose compressed pixels stop after 10 bytes.
    std::string cutPixels = bytes.substr (0, idat - 4) + std::string ("\0\0\0\x0a", 4) + "IDAT"
                          + bytes.substr (idat + 4, 10) + std::string (4, '\0') + bytes.substr (bytes.size() - 12);

    const std::string pngCases[] = {
        {},
        bytes.substr (0, 8),                    // signature only
        bytes.substr (0, bytes.size() / 2),     // stream ends in the middle
        cutPixels,
        hugeHeader,
        "\x89PNG\r\n\x1a\n" + std::string (64, '\xee'),
    };
    // EXPECT keeps the loop going after a failure, so each damaged file gets its turn; the byte
    // count tells which one was accepted.
    for (const auto& file : pngCases)
        EXPECT_FALSE (decode (png, file.data(), file.size()).isValid()) << file.size() << " bytes";

    juce::JPEGImageFormat jpeg;
    // Both begin with a JPEG start marker, so they get past a check of the first bytes and fail
    // later. The lengths are given because the second prefix holds a zero byte.
    const std::string jpegCases[] = {
        std::string ("\xff\xd8\xff", 3) + std::string (200, '\x5a'),
        std::string ("\xff\xd8\xff\xe0\x00\x10JFIF", 10) + std::string (100, '\0'),
    };
    for (const auto& file : jpegCases)
        EXPECT_FALSE (decode (jpeg, file.data(), file.size()).isValid()) << file.size() << " bytes";

    // Still usable after all that.
    EXPECT_TRUE (decode (png, good).isValid());
}
