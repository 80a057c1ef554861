#pragma once
// The host's constants as the reference binding registers them (tolua++ turns
// each "#define NAME" of reference.pkg into NAME's value). Written from the
// host's enumerations, independently of our own table, so the conformance test
// compares two sources.
#define TYRE_TARMAC_DRY 0
#define TYRE_TARMAC_INTERMEDIATE 1
#define TYRE_TARMAC_WET 2
#define TYRE_GRAVEL_DRY 3
#define TYRE_GRAVEL_INTERMEDIATE 4
#define TYRE_GRAVEL_WET 5
#define TYRE_SNOW 6
#define NUM_TYRE_TYPES 7
#define TYRE_TYPE_FORCE_DWORD 0x7fffffff
#define GOOD_WEATHER 0
#define RANDOM_WEATHER 1
#define BAD_WEATHER 2
#define GFX_DRAW_CENTER_X 1
#define GFX_DRAW_CENTER_Y 2
#define GFX_DRAW_ALIGN_RIGHT 4
#define GFX_DRAW_ALIGN_BOTTOM 8
#define GFX_DRAW_FLIP_X 16
#define GFX_DRAW_FLIP_Y 32
#define GFX_DRAW_TEXT_SHADOW 64
#define FONT_SMALL 0
#define FONT_BIG 1
#define FONT_DEBUG 2
#define FONT_HEADING 3
#define MENU_BKGROUND 0
#define MENU_SELECTION 1
#define MENU_ICON 2
#define MENU_TEXT 3
#define MENU_HEADING 4
#define L_ENGLISH 0
#define L_FRENCH 1
#define L_GERMAN 2
#define L_SPANISH 3
#define L_ITALIAN 4
#define L_CZECH 5
#define L_POLISH 6
#define L_NUM_LANGUAGES 7
