// lvpnglib.h - libpng's functions as the runtime calls them: a table bound at the first
// PNG read or written (pictures, the clipboard's images), so that runs handling none
// never map libpng.
//
// Every call goes through the table (`pngLib.png_read_row(...)`); png.h's png_jmpbuf
// calls png_set_longjmp_fn itself, so the readers arm their jumps with LV_PNG_JMPBUF.
//
// Depends on: runtime/modules.h (opening it), libpng 1.6's header.
// Limits: OpenPngLibrary from any thread (bound once); the table is read-only after.
#pragma once
#include <csetjmp>
#include <png.h>

#define LV_PNG_FUNCTIONS(X) \
    X(png_create_info_struct) \
    X(png_create_read_struct) \
    X(png_create_write_struct) \
    X(png_destroy_read_struct) \
    X(png_destroy_write_struct) \
    X(png_error) \
    X(png_get_IHDR) \
    X(png_get_PLTE) \
    X(png_get_color_type) \
    X(png_get_io_ptr) \
    X(png_get_rowbytes) \
    X(png_get_tRNS) \
    X(png_get_valid) \
    X(png_image_begin_read_from_memory) \
    X(png_image_finish_read) \
    X(png_image_free) \
    X(png_image_write_to_memory) \
    X(png_longjmp) \
    X(png_read_end) \
    X(png_read_info) \
    X(png_read_row) \
    X(png_read_update_info) \
    X(png_set_IHDR) \
    X(png_set_PLTE) \
    X(png_set_bgr) \
    X(png_set_chunk_cache_max) \
    X(png_set_chunk_malloc_max) \
    X(png_set_expand_gray_1_2_4_to_8) \
    X(png_set_filler) \
    X(png_set_gray_to_rgb) \
    X(png_set_interlace_handling) \
    X(png_set_longjmp_fn) \
    X(png_set_packing) \
    X(png_set_palette_to_rgb) \
    X(png_set_read_fn) \
    X(png_set_strip_16) \
    X(png_set_strip_alpha) \
    X(png_set_tRNS) \
    X(png_set_tRNS_to_alpha) \
    X(png_set_write_fn) \
    X(png_write_end) \
    X(png_write_info) \
    X(png_write_row)

#define LV_PNG_FIELD(f) decltype(&::f) f;
struct lvPngFunctions {
    int ready;  // every slot bound
    LV_PNG_FUNCTIONS(LV_PNG_FIELD)
};
#undef LV_PNG_FIELD

// The table; its slots are null until OpenPngLibrary answered true.
extern lvPngFunctions pngLib;

// Opens libpng on the first call (one stderr line naming it when it cannot be opened);
// true when the table is ready.
bool OpenPngLibrary(void);

// png_jmpbuf through the table.
#define LV_PNG_JMPBUF(png) (*pngLib.png_set_longjmp_fn((png), longjmp, sizeof(jmp_buf)))
