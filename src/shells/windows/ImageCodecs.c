/* The libpng and libjpeg functions that JUCE's PNG and JPEG loaders call, over stb_image and
   stb_image_write. Used by the Windows build only: Debian's JUCE takes these two libraries from
   the system, and there are no MinGW builds of them.

   Only what the loaders use is here. Reading decodes the whole image at the first call that needs
   it and hands out 8-bit RGBA rows for PNG (the format JUCE's transform calls ask for) and 8-bit
   RGB rows for JPEG; writing collects the rows and encodes them when the image ends.

   Errors follow each library's contract as JUCE's loaders use it:
   - PNG: the user error callback runs, then control jumps to the jmp_buf given as the error
     pointer (JUCE's loader passes its own buffer there; its callback only re-arms png_jmpbuf).
   - JPEG: the error manager's error_exit runs (JUCE's sets a flag and returns); the call then
     returns as a failure and later calls do nothing. */

#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>
#include <stdio.h>
#include <jpeglib.h>

/* stb declares more than this file uses (reported at the end of the file, so not popped) */
#pragma GCC diagnostic ignored "-Wunused-function"
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

/* Larger images are refused before anything is allocated for them. */
enum { kMaxDimension = 16384, kMaxPixels = 1 << 25, kMaxPngBytes = 64 << 20 };

/* Both limits count: 8192 x 4096 is exactly kMaxPixels and passes, while 16384 x 16384 passes on
   each side but fails on area. An accepted image therefore needs at most 128 MiB at 4 bytes per
   pixel, which fits an int. */
static int sizeAllowed (uint32_t width, uint32_t height)
{
    return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension
        && (uint64_t) width * height <= (uint64_t) kMaxPixels;
}

/*==============================================================================================
   PNG */

struct png_struct_def
{
    int writing;
    /* Sticky: nothing clears it, so png_read_image and png_write_end refuse to work after an
       earlier failure. */
    int failed;
    png_voidp errorPtr;
    png_error_ptr errorFn;
    png_voidp ioPtr;
    png_rw_ptr rwFn;
    jmp_buf jmpbuf; /* what png_jmpbuf() hands out */

    /* reading */
    unsigned char* file;   /* the stream, signature to IEND */
    /* Bytes used and bytes allocated in file; pngRead keeps the first no larger than the second. */
    size_t fileSize, fileCapacity;
    unsigned char* pixels; /* decoded, RGBA */

    /* writing */
    unsigned char* rows;
    /* nextRow counts the rows stored so far, and png_write_end demands that it equals height. */
    int channels, nextRow;

    /* Taken from the IHDR chunk when reading and from png_set_IHDR when writing. */
    png_uint_32 width, height;
    /* Values as the file states them, so bitDepth can be 16 although pixels holds 8-bit samples. */
    int bitDepth, colourType, interlace, hasTrns;
};

/* All image facts live in png_struct_def; this exists so that callers get a distinct info pointer
   to hold and destroy. */
struct png_info_def
{
    int unused;
};

/* Returns only when errorPtr is NULL, so code that can run without a jump target must return by
   itself after calling this. */
static void pngFail (png_structrp png, const char* message)
{
    /* Set before the callback, which may leave by a jump of its own and never come back here. */
    png->failed = 1;

    if (png->errorFn != NULL)
        png->errorFn (png, message);

    /* The pointer is taken to be a jmp_buf whatever the caller passed, and the function that
       called setjmp on it must still be running. */
    if (png->errorPtr != NULL)
        longjmp (*(jmp_buf*) png->errorPtr, 1);
}

static png_structp newPng (int writing, png_voidp errorPtr, png_error_ptr errorFn)
{
    /* Zeroed memory gives NULL buffers and failed = 0, so freePng works at any stage. When this
       fails the caller just gets NULL, as there is no struct to report an error through. */
    png_structp png = (png_structp) calloc (1, sizeof (struct png_struct_def));
    if (png != NULL)
    {
        png->writing = writing;
        png->errorPtr = errorPtr;
        png->errorFn = errorFn;
    }
    return png;
}

/* Either argument may be NULL or point to NULL. The caller's pointers are cleared, so destroying
   twice through the same variables does nothing the second time. */
static void freePng (png_structpp pngPtr, png_infopp infoPtr)
{
    if (infoPtr != NULL && *infoPtr != NULL)
    {
        free (*infoPtr);
        *infoPtr = NULL;
    }

    if (pngPtr != NULL && *pngPtr != NULL)
    {
        free ((*pngPtr)->file);
        /* pixels was allocated by stb_image and goes back through its own function; file and rows
           come from realloc and malloc. */
        stbi_image_free ((*pngPtr)->pixels);
        free ((*pngPtr)->rows);
        free (*pngPtr);
        *pngPtr = NULL;
    }
}

png_structp PNGAPI png_create_read_struct (png_const_charp version, png_voidp errorPtr, png_error_ptr errorFn, png_error_ptr warnFn)
{
    (void) version; (void) warnFn;
    return newPng (0, errorPtr, errorFn);
}

png_structp PNGAPI png_create_write_struct (png_const_charp version, png_voidp errorPtr, png_error_ptr errorFn, png_error_ptr warnFn)
{
    (void) version; (void) warnFn;
    return newPng (1, errorPtr, errorFn);
}

png_infop PNGAPI png_create_info_struct (png_const_structrp png)
{
    /* NULL means either no png or no memory. */
    return png != NULL ? (png_infop) calloc (1, sizeof (struct png_info_def)) : NULL;
}

void PNGAPI png_destroy_read_struct (png_structpp pngPtr, png_infopp infoPtr, png_infopp endInfoPtr)
{
    freePng (pngPtr, infoPtr);
    /* The end info has no reader of its own, hence the NULL. If it is the same variable as
       infoPtr, the first call has already cleared it. */
    freePng (NULL, endInfoPtr);
}

void PNGAPI png_destroy_write_struct (png_structpp pngPtr, png_infopp infoPtr)
{
    freePng (pngPtr, infoPtr);
}

void PNGAPI png_set_error_fn (png_structrp png, png_voidp errorPtr, png_error_ptr errorFn, png_error_ptr warnFn)
{
    (void) warnFn;
    /* From here on this is also the jump target for pngFail, so it must be NULL or point to a
       jmp_buf. */
    png->errorPtr = errorPtr;
    png->errorFn = errorFn;
}

jmp_buf* PNGAPI png_set_longjmp_fn (png_structrp png, png_longjmp_ptr longjmpFn, size_t jmpBufSize)
{
    (void) longjmpFn;
    /* A different size means that the caller was built with another jmp_buf layout, and its setjmp
       would not fit in this field. pngFail never jumps to this buffer; it uses errorPtr. */
    return jmpBufSize == sizeof (jmp_buf) ? &png->jmpbuf : NULL;
}

void PNGAPI png_set_read_fn (png_structrp png, png_voidp ioPtr, png_rw_ptr readFn)
{
    png->ioPtr = ioPtr;
    /* Reading and writing share ioPtr and rwFn, so one png struct serves a single direction. */
    png->rwFn = readFn;
}

void PNGAPI png_set_write_fn (png_structrp png, png_voidp ioPtr, png_rw_ptr writeFn, png_flush_ptr flushFn)
{
    (void) flushFn;
    png->ioPtr = ioPtr;
    png->rwFn = writeFn;
}

png_voidp PNGAPI png_get_io_ptr (png_const_structrp png)
{
    /* The read and write callbacks receive only the png struct and use this to reach their stream. */
    return png != NULL ? png->ioPtr : NULL;
}

static uint32_t readBigEndian (const unsigned char* p)
{
    /* Each byte is widened before the shift, so a first byte of 128 or more does not run into an
       int's sign bit. Example: 0, 0, 1, 0 gives 256. */
    return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3];
}

/* Appends count bytes of the stream to png->file. The read callback has no way to report a short
   read, so the space is zeroed first: a stream that ends early shows up as an invalid chunk.
   Only called while reading, where pngFail always jumps (png_read_info needs a jump target). */
static unsigned char* pngRead (png_structrp png, size_t count)
{
    /* Tested before allocating, since a chunk can claim up to 2 GB. The limit also keeps fileSize
       within the int that stb_image takes. */
    if (png->fileSize + count > kMaxPngBytes)
        pngFail (png, "PNG stream too large");

    if (png->fileSize + count > png->fileCapacity)
    {
        /* Doubling keeps the number of copies low as chunks arrive. Example: with 4096 allocated
           and 10000 needed, capacity goes to 8192 and then 16384. */
        size_t capacity = png->fileCapacity > 0 ? png->fileCapacity : 4096;
        while (capacity < png->fileSize + count)
            capacity *= 2;
        unsigned char* grown = (unsigned char*) realloc (png->file, capacity);
        /* The result is tested before png->file is replaced, so on failure the old block is still
           owned by the struct and freePng releases it. */
        if (grown == NULL)
            pngFail (png, "out of memory");
        png->file = grown;
        png->fileCapacity = capacity;
    }

    /* This pointer holds only until the next pngRead, which may move the buffer. */
    unsigned char* at = png->file + png->fileSize;
    memset (at, 0, count);
    if (count > 0)
        png->rwFn (png, at, count);
    png->fileSize += count;
    return at;
}

static int isChunkLetter (unsigned char c)
{
    /* Zero is not a letter, which is how the zero-filled end of a short stream gets caught. */
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/* Reads the stream up to IEND and decodes it. */
void PNGAPI png_read_info (png_structrp png, png_inforp info)
{
    static const unsigned char signature[8] = { 137, 'P', 'N', 'G', '\r', '\n', 26, '\n' };
    (void) info;

    /* Reading needs somewhere to jump to on an error (JUCE's loader always gives one). */
    if (png->errorPtr == NULL)
    {
        /* No callback runs here. pixels stays NULL, so a later png_read_image fails as well. */
        png->failed = 1;
        return;
    }

    if (png->failed || png->rwFn == NULL)
        pngFail (png, "PNG reader not set up");

    /* A stream shorter than 8 bytes is zero-filled and fails this comparison too. */
    if (memcmp (pngRead (png, 8), signature, 8) != 0)
        pngFail (png, "not a PNG stream");

    int seenHeader = 0;

    for (;;)
    {
        /* Kept as an offset because pngRead may move the buffer; the pointer is formed only after
           the read. */
        const size_t headerAt = png->fileSize;
        pngRead (png, 8);
        const unsigned char* header = png->file + headerAt;
        const uint32_t length = readBigEndian (header);
        unsigned char type[4];
        /* Copied out because the next pngRead may move the buffer and leave header dangling. */
        memcpy (type, header + 4, 4);

        /* A chunk length may not exceed 2^31 - 1. After the end of the stream the header reads as
           length 0 with a type of four zero bytes, so the loop stops here instead of running on. */
        if (length > 0x7fffffffu || ! isChunkLetter (type[0]) || ! isChunkLetter (type[1])
            || ! isChunkLetter (type[2]) || ! isChunkLetter (type[3]))
            pngFail (png, "corrupt PNG chunk");

        /* The CRC is read along so that the next chunk header follows directly: an IHDR of 13
           bytes takes 17. Its value is not checked here. */
        const unsigned char* data = pngRead (png, (size_t) length + 4); /* data and CRC */

        if (memcmp (type, "IHDR", 4) == 0)
        {
            /* The 13 bytes are what makes the fixed offsets up to data[12] valid. */
            if (seenHeader || length != 13)
                pngFail (png, "corrupt PNG header");
            seenHeader = 1;
            png->width = readBigEndian (data);
            png->height = readBigEndian (data + 4);
            png->bitDepth = data[8];
            png->colourType = data[9];
            png->interlace = data[12];
            /* Checked as soon as the header is known, before the rest of the stream is read or
               decoded. */
            if (! sizeAllowed (png->width, png->height))
                pngFail (png, "PNG image too large");
        }
        else if (! seenHeader)
        {
            pngFail (png, "PNG header missing");
        }
        else if (memcmp (type, "tRNS", 4) == 0)
        {
            /* Only the chunk's presence is noted; stb_image applies its contents to the alpha
               channel. */
            png->hasTrns = 1;
        }
        else if (memcmp (type, "IEND", 4) == 0)
        {
            /* Reading stops right behind the IEND chunk, so the callback is not asked for data
               that follows the image. */
            break;
        }
    }

    int width = 0, height = 0, components = 0;
    /* The final 4 forces RGBA output whatever the file holds; components receives the file's own
       channel count and is not used further. */
    png->pixels = stbi_load_from_memory (png->file, (int) png->fileSize, &width, &height, &components, 4);

    if (png->pixels == NULL)
        pngFail (png, stbi_failure_reason());

    /* Callers size their rows from the IHDR values and png_read_image copies by them, so a decoded
       image of another size would be read out of bounds. */
    if ((png_uint_32) width != png->width || (png_uint_32) height != png->height)
        pngFail (png, "PNG size mismatch");
}

png_uint_32 PNGAPI png_get_IHDR (png_const_structrp png, png_const_inforp info, png_uint_32* width, png_uint_32* height,
                                 int* bitDepth, int* colourType, int* interlace, int* compression, int* filter)
{
    (void) info;
    /* Any output pointer may be NULL when the caller does not want that value. */
    if (width != NULL)       *width = png->width;
    if (height != NULL)      *height = png->height;
    if (bitDepth != NULL)    *bitDepth = png->bitDepth;
    if (colourType != NULL)  *colourType = png->colourType;
    if (interlace != NULL)   *interlace = png->interlace;
    if (compression != NULL) *compression = PNG_COMPRESSION_TYPE_BASE;
    if (filter != NULL)      *filter = PNG_FILTER_TYPE_BASE;
    /* Width is 0 until png_read_info has seen the header, so an early call reports failure. */
    return png->width != 0;
}

png_uint_32 PNGAPI png_get_valid (png_const_structrp png, png_const_inforp info, png_uint_32 flag)
{
    (void) info;
    /* Only the tRNS question is answered; a query for any other flag gives 0. */
    return (flag & PNG_INFO_tRNS) != 0 && png->hasTrns ? PNG_INFO_tRNS : 0;
}

png_uint_32 PNGAPI png_get_tRNS (png_const_structrp png, png_inforp info, png_bytep* alpha, int* count, png_color_16p* colour)
{
    /* One zeroed colour shared by all readers, so that callers get a valid pointer. The real
       transparency is already in the decoded alpha. */
    static png_color_16 noColour;
    (void) info;
    if (alpha != NULL)  *alpha = NULL;
    if (colour != NULL) *colour = &noColour;
    if (count != NULL)  *count = png->hasTrns ? 1 : 0;
    return png->hasTrns ? PNG_INFO_tRNS : 0;
}

/* The decoder always gives 8-bit RGBA, which is what these transforms ask for together. */
void PNGAPI png_set_expand (png_structrp png)                                        { (void) png; }
void PNGAPI png_set_strip_16 (png_structrp png)                                      { (void) png; }
void PNGAPI png_set_gray_to_rgb (png_structrp png)                                   { (void) png; }
/* filler and flags have no effect: stb_image adds the alpha as the fourth byte and sets it to 255
   for images without transparency. */
void PNGAPI png_set_add_alpha (png_structrp png, png_uint_32 filler, int flags)      { (void) png; (void) filler; (void) flags; }

void PNGAPI png_read_image (png_structrp png, png_bytepp rows)
{
    if (png->failed || png->pixels == NULL)
    {
        /* Without a jump target pngFail comes back, and the return keeps the copy below from
           running. */
        pngFail (png, "no PNG image read");
        return;
    }

    /* Decoded rows are packed without padding: at width 100 a row is 400 bytes and row 3 starts at
       byte 1200. Each rows[y] must have room for a full stride. */
    const size_t stride = (size_t) png->width * 4;
    for (png_uint_32 y = 0; y < png->height; ++y)
        memcpy (rows[y], png->pixels + stride * y, stride);
}

/* Nothing is left to do, as png_read_info has already consumed the stream up to IEND. */
void PNGAPI png_read_end (png_structrp png, png_inforp info)
{
    (void) png; (void) info;
}

void PNGAPI png_set_IHDR (png_const_structrp constPng, png_inforp info, png_uint_32 width, png_uint_32 height, int bitDepth,
                          int colourType, int interlace, int compression, int filter)
{
    /* The libpng signature is const, but the image facts are kept in this struct. It was allocated
       by newPng as writable memory, so the cast is valid. */
    png_structrp png = (png_structrp) constPng;
    (void) info; (void) interlace; (void) compression; (void) filter;

    /* without an error jump (JUCE's writer sets none) pngFail returns: each failure returns too */
    if (bitDepth != 8 || (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA))
    {
        pngFail (png, "unsupported PNG output format");
        return;
    }
    /* Must come before the malloc below, whose size is computed from these values. */
    if (! sizeAllowed (width, height))
    {
        pngFail (png, "PNG image too large");
        return;
    }

    png->width = width;
    png->height = height;
    png->channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    png->nextRow = 0;
    /* A repeated call starts a new image: the old rows are released and nextRow is back at 0. */
    free (png->rows);
    png->rows = (unsigned char*) malloc ((size_t) width * height * (size_t) png->channels);
    if (png->rows == NULL)
        pngFail (png, "out of memory");
}

/* The encoder takes whole 8-bit samples as they are, so significant bits, shifts and packing
   change nothing. */
void PNGAPI png_set_sBIT (png_const_structrp png, png_inforp info, png_const_color_8p bits) { (void) png; (void) info; (void) bits; }
void PNGAPI png_set_shift (png_structrp png, png_const_color_8p bits)                       { (void) png; (void) bits; }
void PNGAPI png_set_packing (png_structrp png)                                              { (void) png; }
/* No output is produced yet; signature and header are written with the rest in png_write_end. */
void PNGAPI png_write_info (png_structrp png, png_const_inforp info)                        { (void) png; (void) info; }

void PNGAPI png_write_rows (png_structrp png, png_bytepp rows, png_uint_32 count)
{
    const size_t stride = (size_t) png->width * (size_t) png->channels;
    /* Rows beyond the declared height are dropped: with height 10 and 8 rows stored, a count of 4
       copies 2. If png_set_IHDR failed, rows is NULL and nothing is copied. */
    for (png_uint_32 i = 0; i < count && png->rows != NULL && (png_uint_32) png->nextRow < png->height; ++i)
        memcpy (png->rows + stride * (size_t) png->nextRow++, rows[i], stride);
}

/* Called by stb_image_write with the encoded bytes, which it passes on to the caller's write
   callback. */
static void pngWriteOut (void* context, void* data, int size)
{
    png_structrp png = (png_structrp) context;
    png->rwFn (png, (png_bytep) data, (size_t) size);
}

void PNGAPI png_write_end (png_structrp png, png_inforp info)
{
    (void) info;
    /* A missing row would leave uninitialised memory in the picture, so the count must match the
       height exactly before anything is encoded. */
    if (png->failed || png->rows == NULL || png->rwFn == NULL || (png_uint_32) png->nextRow != png->height)
    {
        pngFail (png, "incomplete PNG image");
        return;
    }

    if (! stbi_write_png_to_func (pngWriteOut, png, (int) png->width, (int) png->height, png->channels,
                                  png->rows, (int) png->width * png->channels))
        pngFail (png, "PNG encoding failed");
}

/*==============================================================================================
   JPEG */

/* 16 bytes on 64-bit targets, so what follows a header keeps malloc's alignment */
typedef struct Allocation
{
    /* Links all blocks of all pools in one list, newest first. */
    struct Allocation* next;
    /* The pool number given at allocation, by which jpegFreePool picks its blocks. */
    size_t pool;
} Allocation;

/* The memory manager, followed by the codec's own state; cinfo->mem points at it. */
typedef struct JpegState
{
    /* Must stay the first member: cinfo->mem points here and is cast back to JpegState. */
    struct jpeg_memory_mgr pub;
    Allocation* allocations;
    int failed;
    /* Allocated by stb_image when decompressing and by malloc when compressing; jpegDestroy frees
       both with free, which is stb_image's default as well. */
    unsigned char* pixels; /* decoded or collected rows, width * height * components */
    int width, height, components, quality;
} JpegState;

/* Works for both directions because libjpeg's compress and decompress structs begin with the same
   common fields. Gives NULL after a failed create or a destroy. */
static JpegState* jpegState (void* cinfo)
{
    return (JpegState*) ((j_common_ptr) cinfo)->mem;
}

/* error_exit may return, so each caller must go on to return its own failure value. */
static void jpegFail (j_common_ptr cinfo)
{
    JpegState* state = (JpegState*) cinfo->mem;
    /* The state is NULL when jpegCreate ran out of memory, and the error must still be reported
       then. */
    if (state != NULL)
        state->failed = 1;
    if (cinfo->err != NULL && cinfo->err->error_exit != NULL)
        cinfo->err->error_exit (cinfo);
}

static void* jpegAlloc (j_common_ptr cinfo, int pool, size_t size)
{
    JpegState* state = (JpegState*) cinfo->mem;
    /* The test keeps the header plus size from wrapping round to a small block. */
    Allocation* block = size < (size_t) -1 - sizeof (Allocation) ? (Allocation*) malloc (sizeof (Allocation) + size) : NULL;
    if (block == NULL)
    {
        jpegFail (cinfo);
        return NULL;
    }
    block->next = state->allocations;
    block->pool = (size_t) pool;
    state->allocations = block;
    /* The caller gets the memory just behind the header, so it must be released through its pool
       or jpegDestroy and never with free. */
    return block + 1;
}

/* One block holds the row pointers and then the samples, so freeing the pool releases both.
   Example on a 64-bit target: 2 rows of 300 samples take 16 + 600 bytes, and row 1 starts at byte
   316. */
static JSAMPARRAY jpegAllocRows (j_common_ptr cinfo, int pool, JDIMENSION samplesPerRow, JDIMENSION rows)
{
    if (rows == 0 || (uint64_t) samplesPerRow * rows > (uint64_t) kMaxPixels * 4)
    {
        jpegFail (cinfo);
        return NULL;
    }

    JSAMPARRAY array = (JSAMPARRAY) jpegAlloc (cinfo, pool, rows * sizeof (JSAMPROW) + (size_t) samplesPerRow * rows);
    if (array != NULL)
        for (JDIMENSION i = 0; i < rows; ++i)
            array[i] = (JSAMPROW) ((char*) (array + rows) + (size_t) samplesPerRow * i);
    return array;
}

static void jpegFreePool (j_common_ptr cinfo, int pool)
{
    JpegState* state = (JpegState*) cinfo->mem;
    /* at points to the link that leads to a block, not to the block itself, so removing the first
       one works like removing any other. It moves on only when a block is kept. */
    for (Allocation** at = &state->allocations; *at != NULL;)
    {
        if ((*at)->pool == (size_t) pool)
        {
            Allocation* gone = *at;
            *at = gone->next;
            free (gone);
        }
        else
        {
            at = &(*at)->next;
        }
    }
}

static void jpegDestroy (j_common_ptr cinfo)
{
    JpegState* state = (JpegState*) cinfo->mem;
    if (state == NULL)
        return;

    while (state->allocations != NULL)
    {
        Allocation* gone = state->allocations;
        state->allocations = gone->next;
        free (gone);
    }
    free (state->pixels);
    free (state);
    /* Makes a second destroy harmless and lets later calls see that there is no state. */
    cinfo->mem = NULL;
}

/* Like libjpeg: the struct is cleared except for the error manager and client data, which the
   caller may have set already. */
static void jpegCreate (j_common_ptr cinfo, size_t structSize, int isDecompressor)
{
    struct jpeg_error_mgr* err = cinfo->err;
    void* clientData = cinfo->client_data;
    memset (cinfo, 0, structSize);
    cinfo->err = err;
    cinfo->client_data = clientData;
    cinfo->is_decompressor = isDecompressor ? TRUE : FALSE;

    JpegState* state = (JpegState*) calloc (1, sizeof (JpegState));
    if (state == NULL)
    {
        /* The memset has left mem NULL, so calls that follow find no state. */
        jpegFail (cinfo);
        return;
    }

    state->pub.alloc_small = jpegAlloc;
    /* Small and large requests go through the same allocator and land in the same list. */
    state->pub.alloc_large = (void* (*) (j_common_ptr, int, size_t)) jpegAlloc;
    state->pub.alloc_sarray = jpegAllocRows;
    state->pub.free_pool = jpegFreePool;
    state->pub.self_destruct = jpegDestroy;
    /* Gives a usable quality even if the caller never sets one. */
    state->quality = 75;
    cinfo->mem = &state->pub;
}

void jpeg_CreateDecompress (j_decompress_ptr cinfo, int version, size_t structSize)
{
    (void) version;
    /* structSize decides how much is cleared, so it must be the size of the caller's own struct. */
    jpegCreate ((j_common_ptr) cinfo, structSize, 1);
}

void jpeg_CreateCompress (j_compress_ptr cinfo, int version, size_t structSize)
{
    (void) version;
    jpegCreate ((j_common_ptr) cinfo, structSize, 0);
}

void jpeg_destroy_decompress (j_decompress_ptr cinfo) { jpegDestroy ((j_common_ptr) cinfo); }
void jpeg_destroy_compress (j_compress_ptr cinfo)     { jpegDestroy ((j_common_ptr) cinfo); }

boolean jpeg_resync_to_restart (j_decompress_ptr cinfo, int desired)
{
    (void) cinfo; (void) desired;
    /* Decoding never goes through the source manager's callbacks, so there is no marker position
       to recover; FALSE says that no resync was made. */
    return FALSE;
}

/* Decodes the whole image from the source buffer (JUCE hands over the complete file). */
int jpeg_read_header (j_decompress_ptr cinfo, boolean requireImage)
{
    (void) requireImage;
    JpegState* state = jpegState (cinfo);
    /* stb_image takes the length as an int, hence the upper limit. */
    if (state == NULL || state->failed || cinfo->src == NULL || cinfo->src->bytes_in_buffer > 0x7fffffff)
    {
        jpegFail ((j_common_ptr) cinfo);
        return JPEG_SUSPENDED;
    }

    int width = 0, height = 0, components = 0;
    const stbi_uc* data = (const stbi_uc*) cinfo->src->next_input_byte;
    const int size = (int) cinfo->src->bytes_in_buffer;

    /* The order matters: stbi_info reads only the dimensions, so an oversized image is refused
       before the load allocates its pixels. The final 3 forces RGB. */
    if (! stbi_info_from_memory (data, size, &width, &height, &components)
        || ! sizeAllowed ((uint32_t) width, (uint32_t) height)
        || (state->pixels = stbi_load_from_memory (data, size, &width, &height, &components, 3)) == NULL)
    {
        jpegFail ((j_common_ptr) cinfo);
        return JPEG_SUSPENDED;
    }

    state->width = width;
    state->height = height;
    /* Describes the decoded pixels, whereas num_components below reports the file's own count: a
       grey JPEG says 1 there but still has 3 bytes per pixel here. */
    state->components = 3;
    cinfo->image_width = (JDIMENSION) width;
    cinfo->image_height = (JDIMENSION) height;
    cinfo->num_components = components;
    cinfo->jpeg_color_space = components == 1 ? JCS_GRAYSCALE : JCS_YCbCr;
    cinfo->out_color_space = JCS_RGB;
    return JPEG_HEADER_OK;
}

void jpeg_calc_output_dimensions (j_decompress_ptr cinfo)
{
    JpegState* state = jpegState (cinfo);
    if (state == NULL || state->failed || state->pixels == NULL)
    {
        jpegFail ((j_common_ptr) cinfo);
        return;
    }
    /* No scaling is done: the output always has the size of the image. */
    cinfo->output_width = cinfo->image_width;
    cinfo->output_height = cinfo->image_height;
    cinfo->out_color_components = 3;
    cinfo->output_components = 3;
}

boolean jpeg_start_decompress (j_decompress_ptr cinfo)
{
    JpegState* state = jpegState (cinfo);
    /* The caller may change out_color_space after the header is read, but the pixels exist as RGB
       only, so another choice fails. */
    if (state == NULL || state->failed || state->pixels == NULL || cinfo->out_color_space != JCS_RGB)
    {
        jpegFail ((j_common_ptr) cinfo);
        return FALSE;
    }
    /* Fills the output fields here too, for callers that did not ask for the dimensions first. */
    jpeg_calc_output_dimensions (cinfo);
    cinfo->output_scanline = 0;
    return TRUE;
}

JDIMENSION jpeg_read_scanlines (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION maxLines)
{
    JpegState* state = jpegState (cinfo);
    if (state == NULL || state->failed || state->pixels == NULL)
    {
        jpegFail ((j_common_ptr) cinfo);
        return 0;
    }

    const size_t stride = (size_t) state->width * 3;
    JDIMENSION done = 0;
    /* Stops at the last row and returns the number copied: with height 5 and output_scanline at 4,
       a request for 3 lines gives 1, and the next gives 0. */
    while (done < maxLines && cinfo->output_scanline < (JDIMENSION) state->height)
        memcpy (scanlines[done++], state->pixels + stride * cinfo->output_scanline++, stride);
    return done;
}

boolean jpeg_finish_decompress (j_decompress_ptr cinfo)
{
    /* the whole buffer was the image */
    if (cinfo->src != NULL)
    {
        /* Marks the whole source as used, so that a caller looking at the source manager finds
           nothing left. */
        cinfo->src->next_input_byte += cinfo->src->bytes_in_buffer;
        cinfo->src->bytes_in_buffer = 0;
    }
    return TRUE;
}

void jpeg_set_defaults (j_compress_ptr cinfo)
{
    JpegState* state = jpegState (cinfo);
    if (state != NULL)
        state->quality = 75;
}

void jpeg_set_quality (j_compress_ptr cinfo, int quality, boolean forceBaseline)
{
    (void) forceBaseline;
    JpegState* state = jpegState (cinfo);
    /* Clamped to 1..100: 0 becomes 1 and 150 becomes 100. */
    if (state != NULL)
        state->quality = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
}

void jpeg_start_compress (j_compress_ptr cinfo, boolean writeAllTables)
{
    (void) writeAllTables;
    JpegState* state = jpegState (cinfo);
    /* The caller must have set input_components, image_width and image_height by now; later
       changes to them do not affect the buffer. */
    const int components = cinfo->input_components;
    if (state == NULL || state->failed || cinfo->dest == NULL || (components != 1 && components != 3)
        || ! sizeAllowed (cinfo->image_width, cinfo->image_height))
    {
        jpegFail ((j_common_ptr) cinfo);
        return;
    }

    /* Releases the rows of an earlier image when the same struct is used again. */
    free (state->pixels);
    state->width = (int) cinfo->image_width;
    state->height = (int) cinfo->image_height;
    state->components = components;
    state->pixels = (unsigned char*) malloc ((size_t) state->width * (size_t) state->height * (size_t) components);
    if (state->pixels == NULL)
    {
        jpegFail ((j_common_ptr) cinfo);
        return;
    }
    cinfo->next_scanline = 0;
    /* Lets the destination set up its buffer pointer and free count, which jpegWriteOut depends
       on. */
    cinfo->dest->init_destination (cinfo);
}

JDIMENSION jpeg_write_scanlines (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION numLines)
{
    JpegState* state = jpegState (cinfo);
    /* Reports 0 rows taken without calling the error handler again. */
    if (state == NULL || state->failed || state->pixels == NULL)
        return 0;

    const size_t stride = (size_t) state->width * (size_t) state->components;
    JDIMENSION done = 0;
    /* Rows past the image height are not taken, so the result can be smaller than numLines. */
    while (done < numLines && cinfo->next_scanline < (JDIMENSION) state->height)
        memcpy (state->pixels + stride * cinfo->next_scanline++, scanlines[done++], stride);
    return done;
}

/* Feeds a chunk from the encoder through the destination's buffer. Example: 10 bytes with 4 free
   copies 4, has the buffer emptied, then copies the other 6 if they fit. */
static void jpegWriteOut (void* context, void* data, int size)
{
    j_compress_ptr cinfo = (j_compress_ptr) context;
    struct jpeg_destination_mgr* dest = cinfo->dest;
    const unsigned char* from = (const unsigned char*) data;

    /* The encoder may call again after a failure whose error_exit returned; the failed flag then
       makes those calls do nothing. */
    while (size > 0 && ! jpegState (cinfo)->failed)
    {
        /* empty_output_buffer has to reset next_output_byte and free_in_buffer, since the copy
           below uses both at once. */
        if (dest->free_in_buffer == 0 && ! dest->empty_output_buffer (cinfo))
        {
            jpegFail ((j_common_ptr) cinfo);
            return;
        }
        const size_t n = (size_t) size < dest->free_in_buffer ? (size_t) size : dest->free_in_buffer;
        memcpy (dest->next_output_byte, from, n);
        dest->next_output_byte += n;
        dest->free_in_buffer -= n;
        from += n;
        size -= (int) n;
    }
}

void jpeg_finish_compress (j_compress_ptr cinfo)
{
    JpegState* state = jpegState (cinfo);
    /* next_scanline must have reached the height, or part of the buffer would be encoded
       uninitialised. */
    if (state == NULL || state->failed || state->pixels == NULL || cinfo->next_scanline != (JDIMENSION) state->height)
    {
        jpegFail ((j_common_ptr) cinfo);
        return;
    }

    if (! stbi_write_jpg_to_func (jpegWriteOut, cinfo, state->width, state->height, state->components,
                                  state->pixels, state->quality))
        jpegFail ((j_common_ptr) cinfo);

    /* A failure inside jpegWriteOut shows only in this flag, not in the encoder's result. The
       destination is closed only after a complete write. */
    if (! state->failed)
        cinfo->dest->term_destination (cinfo);
}
