// HII package formats: package lists, package headers, string packages and their
// string information blocks, fonts, device paths, GUID packages and keyboard layouts.
// Every structure here is byte packed, as the packages are laid out.
#pragma once

#include <Uefi/UefiBaseType.h>

// Maps HII package data onto packed structures, so that code can lay a pointer over raw bytes and
// walk them. A list header bounds the whole list, a package header gives the size and type of its
// package, and the type selects the structure to apply next. String packages continue as blocks
// told apart by a leading type byte, forms packages as opcodes that carry their own length and
// scope bit. Forms hold string ids in place of text, so the two kinds of package meet through
// those numbers. Many records end in a variable tail that sizeof does not measure; the assertions
// near the end pin the fixed parts.
typedef VOID *EFI_HII_HANDLE;
typedef CHAR16 *EFI_STRING;
// Numbering starts at 1, which leaves 0 free to mean that there is no string.
typedef UINT16 EFI_STRING_ID;
typedef UINT16 EFI_IMAGE_ID;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_QUESTION_ID;
// An id of 0 in a question means that no variable store backs it.
typedef UINT16 EFI_VARSTORE_ID;
typedef UINT16 EFI_DEFAULT_ID;

#pragma pack(push, 1)

// The first package starts 20 bytes in, directly after this header. A list that holds nothing but
// its end package is 20 + 4 = 24 bytes long.
typedef struct {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength; // the whole list in bytes, this header included
} EFI_HII_PACKAGE_LIST_HEADER;

// Adding Length to the address of this header gives the next package. The two fields share one
// 32-bit word with Length in the low 24 bits, so the bytes 04 00 00 DF read as length 4, type
// 0xDF. A package can be at most 0xFFFFFF bytes.
typedef struct {
  UINT32 Length : 24; // the whole package in bytes, this header included
  UINT32 Type : 8;
  // UINT8 Data[...]
} EFI_HII_PACKAGE_HEADER;

// A filter value for requests that want packages of every type, not a type found on a stored
// package.
#define EFI_HII_PACKAGE_TYPE_ALL 0x00
#define EFI_HII_PACKAGE_TYPE_GUID 0x01
#define EFI_HII_PACKAGE_FORMS 0x02
#define EFI_HII_PACKAGE_STRINGS 0x04
#define EFI_HII_PACKAGE_FONTS 0x05
#define EFI_HII_PACKAGE_IMAGES 0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS 0x07
#define EFI_HII_PACKAGE_DEVICE_PATH 0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT 0x09
#define EFI_HII_PACKAGE_ANIMATIONS 0x0A
// Marks the package that closes a list; a walk stops here or when PackageLength is used up.
#define EFI_HII_PACKAGE_END 0xDF
// The values from here to 0xFF are a range set aside for system firmware, not single package
// types.
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN 0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END 0xFF

// The GUID, not the package type, tells how to read the data, which starts at offset 20. Compare
// it before interpreting anything that follows.
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID Guid;
  // UINT8 Data[...]
} EFI_HII_GUID_PACKAGE_HDR;

// A device path package is the header followed by one device path.

// Fonts.
typedef UINT32 EFI_HII_FONT_STYLE;
// Zero means that no style bit is set, so test for it by comparison; a bitwise AND with it gives 0
// for any style. The other styles combine, bold italic being 0x00000003.
#define EFI_HII_FONT_STYLE_NORMAL 0x00000000
#define EFI_HII_FONT_STYLE_BOLD 0x00000001
#define EFI_HII_FONT_STYLE_ITALIC 0x00000002
#define EFI_HII_FONT_STYLE_EMBOSS 0x00010000
#define EFI_HII_FONT_STYLE_OUTLINE 0x00020000
#define EFI_HII_FONT_STYLE_SHADOW 0x00040000
#define EFI_HII_FONT_STYLE_UNDERLINE 0x00080000
#define EFI_HII_FONT_STYLE_DBL_UNDER 0x00100000

// The name runs on past the structure to its NUL. A record for "Arial" needs 6 + 2 * 6 = 18 bytes,
// although sizeof counts one character and gives 8.
typedef struct {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;
  CHAR16 FontName[1];
} EFI_FONT_INFO;

// Offsets and advance are signed, unlike the bitmap size, so a glyph can reach left of or below
// its origin. AdvanceX moves the pen independently of Width.
typedef struct {
  UINT16 Width;
  UINT16 Height;
  INT16 OffsetX;
  INT16 OffsetY;
  INT16 AdvanceX;
} EFI_HII_GLYPH_INFO;

// The family name starts at offset 26 and has no fixed length, so the glyph blocks must be found
// through GlyphBlockOffset, counted from the start of the package, and not through sizeof.
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  UINT32 GlyphBlockOffset;
  EFI_HII_GLYPH_INFO Cell;
  EFI_HII_FONT_STYLE FontStyle;
  CHAR16 FontFamily[1];
} EFI_HII_FONT_PACKAGE_HDR;

// Simple fonts: 8x19 narrow and 16x19 wide glyphs.
#define EFI_GLYPH_HEIGHT 19
// Eight pixels fit one byte, so a narrow glyph takes one byte for each of its 19 rows and a wide
// glyph takes two such columns.
#define EFI_GLYPH_WIDTH 8
// A non-spacing glyph is drawn over its neighbour without moving the cursor on.
#define EFI_GLYPH_NON_SPACING 0x01
#define EFI_GLYPH_WIDE 0x02

typedef struct {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
} EFI_NARROW_GLYPH;

typedef struct {
  CHAR16 UnicodeWeight;
  UINT8 Attributes;
  UINT8 GlyphCol1[EFI_GLYPH_HEIGHT];
  // The right half of the glyph: row n of the picture is GlyphCol1[n] followed by GlyphCol2[n].
  UINT8 GlyphCol2[EFI_GLYPH_HEIGHT];
  // Fills 2 + 1 + 19 + 19 = 41 bytes up to 44, exactly twice the size of a narrow glyph. Without
  // it the array stride would be wrong.
  UINT8 Pad[3];
} EFI_WIDE_GLYPH;

// The wide glyphs have no offset of their own; they start at 8 + 22 * NumberOfNarrowGlyphs. With
// 10 narrow and 5 wide glyphs they start at 228 and the package ends at 228 + 5 * 44 = 448.
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 NumberOfNarrowGlyphs;
  UINT16 NumberOfWideGlyphs;
  // EFI_NARROW_GLYPH NarrowGlyphs[]; EFI_WIDE_GLYPH WideGlyphs[];
} EFI_HII_SIMPLE_FONT_PACKAGE_HDR;

// String packages: a header naming the language, then string information blocks from
// StringInfoOffset, ended by an end block. String ids count from 1 in block order.
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;
  // Counted from the start of the package. For the language "en-US" the header takes 46 + 6 = 52
  // bytes, so the first block can start at 52.
  UINT32 StringInfoOffset;
  // Window settings for decoding SCSU text; they do not affect UCS-2 blocks.
  CHAR16 LanguageWindow[16];
  // The id of a string in this package that gives the language's printable name, as opposed to the
  // code in Language.
  EFI_STRING_ID LanguageName;
  CHAR8 Language[1]; // RFC 4646 code(s), NUL-terminated
} EFI_HII_STRING_PACKAGE_HDR;

// The common first byte of the blocks. Read BlockType through this structure first, then cast to
// the matching one; the block size, and so the place of the next block, depends on the type.
typedef struct {
  UINT8 BlockType;
} EFI_HII_STRING_BLOCK;

#define EFI_HII_SIBT_END 0x00
// In the values 0x10 to 0x17 the low bits describe the block: bit 0 adds a font identifier, bit 1
// means several strings with a count, bit 2 means UCS-2 instead of SCSU. So 0x17 is a counted run
// of UCS-2 strings with a font.
#define EFI_HII_SIBT_STRING_SCSU 0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT 0x11
#define EFI_HII_SIBT_STRINGS_SCSU 0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT 0x13
#define EFI_HII_SIBT_STRING_UCS2 0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT 0x15
#define EFI_HII_SIBT_STRINGS_UCS2 0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT 0x17
// Takes up one id but reuses the text of another string.
#define EFI_HII_SIBT_DUPLICATE 0x20
// The skip blocks advance the id counter without supplying text. A walker that ignores them gives
// wrong ids to the strings that follow.
#define EFI_HII_SIBT_SKIP2 0x21
#define EFI_HII_SIBT_SKIP1 0x22
// For the three extended types the actual kind is in BlockType2, and the digit in the name is the
// width of the Length field in bytes. Length lets a reader step over a kind it does not know.
#define EFI_HII_SIBT_EXT1 0x30
#define EFI_HII_SIBT_EXT2 0x31
#define EFI_HII_SIBT_EXT4 0x32
#define EFI_HII_SIBT_FONT 0x40 // an extended block's BlockType2

// The text ends at a NUL byte and the block has no length field, so the next block is found by
// scanning. Plain ASCII is unchanged in SCSU, which makes "OK" a block of 1 + 2 + 1 = 4 bytes.
typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 StringText[1];
} EFI_HII_SIBT_STRING_SCSU_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  // Refers to the FontId that a font block has defined; it is not an index into the font packages.
  UINT8 FontIdentifier;
  UINT8 StringText[1];
} EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  // The strings follow one another, each with its own NUL, and take consecutive ids. Reaching the
  // next block means scanning past this many terminators.
  UINT16 StringCount;
  UINT8 StringText[1];
} EFI_HII_SIBT_STRINGS_SCSU_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  UINT8 StringText[1];
} EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK;

// The one-byte header puts the 16-bit text at an odd offset, so the characters may be unaligned in
// memory. "OK" takes 1 + 3 * 2 = 7 bytes with its NUL.
typedef struct {
  EFI_HII_STRING_BLOCK Header;
  CHAR16 StringText[1];
} EFI_HII_SIBT_STRING_UCS2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  CHAR16 StringText[1];
} EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  // Counts strings, not characters or bytes. An empty string still takes up a two-byte NUL and one
  // id.
  UINT16 StringCount;
  CHAR16 StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  CHAR16 StringText[1];
} EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  // Names the string whose text is reused, not the id that this block receives; that id comes from
  // the block's position.
  EFI_STRING_ID StringId;
} EFI_HII_SIBT_DUPLICATE_BLOCK;

// If the next id would be 8 and SkipCount is 5, ids 8 to 12 have no text and the next string is
// number 13.
typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT16 SkipCount;
} EFI_HII_SIBT_SKIP2_BLOCK;

// Works like the two-byte form but reaches no further than 255 ids.
typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 SkipCount;
} EFI_HII_SIBT_SKIP1_BLOCK;

// BlockType2 is at offset 1 and Length at offset 2 in all three extended headers; only the width
// of Length differs, so BlockType must be checked before Length is read.
typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length; // the whole block
} EFI_HII_SIBT_EXT1_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
} EFI_HII_SIBT_EXT2_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
} EFI_HII_SIBT_EXT4_BLOCK;

// Binds FontId to a font for the string blocks that name it, and takes no string id itself. The
// name starts at offset 11, so for "Arial" the Length in the header is 11 + 2 * 6 = 23.
typedef struct {
  EFI_HII_SIBT_EXT2_BLOCK Header;
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  CHAR16 FontName[1];
} EFI_HII_SIBT_FONT_BLOCK;

typedef struct {
  EFI_HII_STRING_BLOCK Header;
} EFI_HII_SIBT_END_BLOCK;

// Keyboard layouts.
typedef UINT32 EFI_KEY; // EfiKeyLCtrl (0) ... as the layout tables number the keys

// The shift and AltGr state picks one of the four characters: for a letter key, Unicode might be
// 'a' and ShiftedUnicode 'A'. Modifier covers keys that act rather than print, and
// AffectedAttribute tells which locks and shifts apply to the key.
typedef struct {
  EFI_KEY Key;
  CHAR16 Unicode;
  CHAR16 ShiftedUnicode;
  CHAR16 AltGrUnicode;
  CHAR16 ShiftedAltGrUnicode;
  UINT16 Modifier;
  UINT16 AffectedAttribute;
} EFI_KEY_DESCRIPTOR;

// The descriptors start at offset 23 and the description strings lie at
// LayoutDescriptorStringOffset from the start of the layout. With 104 keys the descriptors end at
// 23 + 104 * 16 = 1687. The one-byte count allows no more than 255 keys.
typedef struct {
  UINT16 LayoutLength; // the whole layout in bytes
  EFI_GUID Guid;
  UINT32 LayoutDescriptorStringOffset;
  UINT8 DescriptorCount;
  // EFI_KEY_DESCRIPTOR Descriptors[];
} EFI_HII_KEYBOARD_LAYOUT;

// Layouts differ in size, so they cannot be indexed as an array. Start at offset 6 and add
// LayoutLength to reach the next one, LayoutCount times.
typedef struct {
  EFI_HII_PACKAGE_HEADER Header;
  UINT16 LayoutCount;
  // EFI_HII_KEYBOARD_LAYOUT Layout[];
} EFI_HII_KEYBOARD_PACKAGE_HDR;

// A forms package holds IFR opcodes, each led by this header.
typedef struct {
  UINT8 OpCode;
  // Seven bits limit an opcode to 127 bytes, tail included. With Scope in the top bit, a second
  // byte of 0x82 reads as length 2 with a scope opened, and 0x02 as length 2 without one.
  UINT8 Length : 7; // the whole opcode in bytes, this header included
  UINT8 Scope : 1;  // opens a scope that an END opcode closes
} EFI_IFR_OP_HEADER;

// These numbers are stored in form data, so changing one would make existing forms decode as
// something else.
#define EFI_IFR_FORM_OP 0x01
#define EFI_IFR_SUBTITLE_OP 0x02
#define EFI_IFR_TEXT_OP 0x03
#define EFI_IFR_IMAGE_OP 0x04
#define EFI_IFR_ONE_OF_OP 0x05
#define EFI_IFR_CHECKBOX_OP 0x06
#define EFI_IFR_NUMERIC_OP 0x07
#define EFI_IFR_PASSWORD_OP 0x08
// Belongs inside the scope of a one-of or ordered list question and supplies one of its choices.
#define EFI_IFR_ONE_OF_OPTION_OP 0x09
#define EFI_IFR_SUPPRESS_IF_OP 0x0A
#define EFI_IFR_LOCKED_OP 0x0B
#define EFI_IFR_ACTION_OP 0x0C
#define EFI_IFR_RESET_BUTTON_OP 0x0D
#define EFI_IFR_FORM_SET_OP 0x0E
// Four layouts share this opcode and are told apart by the header's Length: 15 for EFI_IFR_REF, 17
// for REF2, 33 for REF3 and 35 for REF4. Check Length before reading past FormId.
#define EFI_IFR_REF_OP 0x0F
#define EFI_IFR_NO_SUBMIT_IF_OP 0x10
#define EFI_IFR_INCONSISTENT_IF_OP 0x11
#define EFI_IFR_EQ_ID_VAL_OP 0x12
#define EFI_IFR_EQ_ID_ID_OP 0x13
#define EFI_IFR_EQ_ID_VAL_LIST_OP 0x14
#define EFI_IFR_AND_OP 0x15
#define EFI_IFR_OR_OP 0x16
#define EFI_IFR_NOT_OP 0x17
#define EFI_IFR_RULE_OP 0x18
#define EFI_IFR_GRAY_OUT_IF_OP 0x19
#define EFI_IFR_DATE_OP 0x1A
#define EFI_IFR_TIME_OP 0x1B
#define EFI_IFR_STRING_OP 0x1C
#define EFI_IFR_REFRESH_OP 0x1D
#define EFI_IFR_DISABLE_IF_OP 0x1E
#define EFI_IFR_ANIMATION_OP 0x1F
#define EFI_IFR_TO_LOWER_OP 0x20
#define EFI_IFR_TO_UPPER_OP 0x21
#define EFI_IFR_MAP_OP 0x22
#define EFI_IFR_ORDERED_LIST_OP 0x23
#define EFI_IFR_VARSTORE_OP 0x24
#define EFI_IFR_VARSTORE_NAME_VALUE_OP 0x25
#define EFI_IFR_VARSTORE_EFI_OP 0x26
#define EFI_IFR_VARSTORE_DEVICE_OP 0x27
#define EFI_IFR_VERSION_OP 0x28
// Closes the innermost open scope. To skip a whole scope, add one for each opcode with the scope
// bit and subtract one for each END, until the depth is back where it began.
#define EFI_IFR_END_OP 0x29
#define EFI_IFR_MATCH_OP 0x2A
#define EFI_IFR_GET_OP 0x2B
#define EFI_IFR_SET_OP 0x2C
#define EFI_IFR_READ_OP 0x2D
#define EFI_IFR_WRITE_OP 0x2E
#define EFI_IFR_EQUAL_OP 0x2F
#define EFI_IFR_NOT_EQUAL_OP 0x30
#define EFI_IFR_GREATER_THAN_OP 0x31
#define EFI_IFR_GREATER_EQUAL_OP 0x32
#define EFI_IFR_LESS_THAN_OP 0x33
#define EFI_IFR_LESS_EQUAL_OP 0x34
#define EFI_IFR_BITWISE_AND_OP 0x35
#define EFI_IFR_BITWISE_OR_OP 0x36
#define EFI_IFR_BITWISE_NOT_OP 0x37
#define EFI_IFR_SHIFT_LEFT_OP 0x38
#define EFI_IFR_SHIFT_RIGHT_OP 0x39
#define EFI_IFR_ADD_OP 0x3A
#define EFI_IFR_SUBTRACT_OP 0x3B
#define EFI_IFR_MULTIPLY_OP 0x3C
#define EFI_IFR_DIVIDE_OP 0x3D
#define EFI_IFR_MODULO_OP 0x3E
#define EFI_IFR_RULE_REF_OP 0x3F
// The first form carries the question id in the opcode; the second and third take it from the
// expression stack.
#define EFI_IFR_QUESTION_REF1_OP 0x40
#define EFI_IFR_QUESTION_REF2_OP 0x41
#define EFI_IFR_UINT8_OP 0x42
#define EFI_IFR_UINT16_OP 0x43
#define EFI_IFR_UINT32_OP 0x44
#define EFI_IFR_UINT64_OP 0x45
#define EFI_IFR_TRUE_OP 0x46
#define EFI_IFR_FALSE_OP 0x47
#define EFI_IFR_TO_UINT_OP 0x48
#define EFI_IFR_TO_STRING_OP 0x49
#define EFI_IFR_TO_BOOLEAN_OP 0x4A
#define EFI_IFR_MID_OP 0x4B
#define EFI_IFR_FIND_OP 0x4C
#define EFI_IFR_TOKEN_OP 0x4D
#define EFI_IFR_STRING_REF1_OP 0x4E
#define EFI_IFR_STRING_REF2_OP 0x4F
#define EFI_IFR_CONDITIONAL_OP 0x50
#define EFI_IFR_QUESTION_REF3_OP 0x51
#define EFI_IFR_ZERO_OP 0x52
#define EFI_IFR_ONE_OP 0x53
#define EFI_IFR_ONES_OP 0x54
#define EFI_IFR_UNDEFINED_OP 0x55
#define EFI_IFR_LENGTH_OP 0x56
#define EFI_IFR_DUP_OP 0x57
#define EFI_IFR_THIS_OP 0x58
#define EFI_IFR_SPAN_OP 0x59
#define EFI_IFR_VALUE_OP 0x5A
// Has two layouts: a value in place, or a bare header whose value comes from the scope.
#define EFI_IFR_DEFAULT_OP 0x5B
#define EFI_IFR_DEFAULTSTORE_OP 0x5C
#define EFI_IFR_FORM_MAP_OP 0x5D
#define EFI_IFR_CATENATE_OP 0x5E
#define EFI_IFR_GUID_OP 0x5F
#define EFI_IFR_SECURITY_OP 0x60
#define EFI_IFR_MODAL_TAG_OP 0x61
#define EFI_IFR_REFRESH_ID_OP 0x62
#define EFI_IFR_WARNING_IF_OP 0x63
#define EFI_IFR_MATCH2_OP 0x64

// Question flags.
#define EFI_IFR_FLAG_READ_ONLY 0x01
// Asks for the driver that owns the form to be called back about this question.
#define EFI_IFR_FLAG_CALLBACK 0x04
#define EFI_IFR_FLAG_RESET_REQUIRED 0x10
#define EFI_IFR_FLAG_REST_STYLE 0x20
#define EFI_IFR_FLAG_RECONNECT_REQUIRED 0x40
#define EFI_IFR_FLAG_OPTIONS_ONLY 0x80

// Option flags and value types.
#define EFI_IFR_OPTION_DEFAULT 0x10
#define EFI_IFR_OPTION_DEFAULT_MFG 0x20
// For the four integer types the size in bytes is 1 << type, so type 0x02 means a value of 4
// bytes. The same codes 0 to 3 appear as the size bits of numeric flags.
#define EFI_IFR_TYPE_NUM_SIZE_8 0x00
#define EFI_IFR_TYPE_NUM_SIZE_16 0x01
#define EFI_IFR_TYPE_NUM_SIZE_32 0x02
#define EFI_IFR_TYPE_NUM_SIZE_64 0x03
#define EFI_IFR_TYPE_BOOLEAN 0x04
#define EFI_IFR_TYPE_TIME 0x05
#define EFI_IFR_TYPE_DATE 0x06
#define EFI_IFR_TYPE_STRING 0x07
#define EFI_IFR_TYPE_OTHER 0x08
#define EFI_IFR_TYPE_UNDEFINED 0x09
#define EFI_IFR_TYPE_ACTION 0x0A
#define EFI_IFR_TYPE_BUFFER 0x0B
#define EFI_IFR_TYPE_REF 0x0C

// Numeric and one-of flags: the value size, and how a numeric value is shown.
#define EFI_IFR_NUMERIC_SIZE 0x03
// Mask with EFI_IFR_NUMERIC_SIZE before comparing, since the display bits share the byte. Flags of
// 0x12 give size code 2, hence 4-byte limits, and display code 0x10, unsigned decimal.
#define EFI_IFR_NUMERIC_SIZE_1 0x00
#define EFI_IFR_NUMERIC_SIZE_2 0x01
#define EFI_IFR_NUMERIC_SIZE_4 0x02
#define EFI_IFR_NUMERIC_SIZE_8 0x03
#define EFI_IFR_DISPLAY 0x30
#define EFI_IFR_DISPLAY_INT_DEC 0x00
#define EFI_IFR_DISPLAY_UINT_DEC 0x10
#define EFI_IFR_DISPLAY_UINT_HEX 0x20

// Bit 0x01 means something different for checkboxes, subtitles, strings and ordered lists, so the
// opcode decides which of these names applies.
#define EFI_IFR_CHECKBOX_DEFAULT 0x01
#define EFI_IFR_CHECKBOX_DEFAULT_MFG 0x02
#define EFI_IFR_FLAGS_HORIZONTAL 0x01
#define EFI_IFR_STRING_MULTI_LINE 0x01
#define EFI_IFR_UNIQUE_SET 0x01
#define EFI_IFR_NO_EMPTY_SET 0x02

// Date and time flags: parts not shown, and where the value is kept.
#define EFI_QF_DATE_YEAR_SUPPRESS 0x01
#define EFI_QF_DATE_MONTH_SUPPRESS 0x02
#define EFI_QF_DATE_DAY_SUPPRESS 0x04
// A two-bit field, not two flags. Mask first and then compare, because the normal setting is 0 and
// cannot be tested as a bit.
#define EFI_QF_DATE_STORAGE 0x30
#define QF_DATE_STORAGE_NORMAL 0x00
#define QF_DATE_STORAGE_TIME 0x10
#define QF_DATE_STORAGE_WAKEUP 0x20
#define QF_TIME_HOUR_SUPPRESS 0x01
#define QF_TIME_MINUTE_SUPPRESS 0x02
#define QF_TIME_SECOND_SUPPRESS 0x04
#define QF_TIME_STORAGE 0x30
#define QF_TIME_STORAGE_NORMAL 0x00
#define QF_TIME_STORAGE_TIME 0x10
#define QF_TIME_STORAGE_WAKEUP 0x20

// Default stores.
#define EFI_HII_DEFAULT_CLASS_STANDARD 0x0000
// The default ids link a default store to the DEFAULT opcodes that carry the same number.
#define EFI_HII_DEFAULT_CLASS_MANUFACTURING 0x0001
#define EFI_HII_DEFAULT_CLASS_SAFE 0x0002

// The extended opcodes of the label extension GUID opcode: a label number, a banner
// line of the front page, and the form class.
#define EFI_IFR_EXTEND_OP_LABEL 0x00
#define EFI_IFR_EXTEND_OP_BANNER 0x01
#define EFI_IFR_EXTEND_OP_CLASS 0x04

#define EFI_IFR_BANNER_ALIGN_LEFT 0
#define EFI_IFR_BANNER_ALIGN_CENTER 1
#define EFI_IFR_BANNER_ALIGN_RIGHT 2

// The class GUIDs start at offset 23, and Flags & 3 allows up to three. One class GUID gives a
// Length of 23 + 16 = 39.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  UINT8 Flags; // bits 0-1: the number of class GUIDs that follow
  // EFI_GUID ClassGuid[];
} EFI_IFR_FORM_SET;

// Question values.
typedef struct {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
} EFI_HII_TIME;

typedef struct {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
} EFI_HII_DATE;

// Holds the target of a cross reference as a question value. At 22 bytes it is the largest member
// of the value union and sets its size.
typedef struct {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
} EFI_HII_REF;

// The union does not record which member is in use; the Type beside it does. Data in an opcode
// holds just the bytes of that type, 4 for a UINT32, so copying sizeof, 22 bytes, can run past the
// opcode.
typedef union {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
  // UINT8 buffer[]: an ordered list's values follow in place.
} EFI_IFR_TYPE_VALUE;

typedef struct {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
} EFI_IFR_STATEMENT_HEADER;

// The common part of the question opcodes, directly after the two-byte opcode header. Fields
// specific to one kind of question therefore start at offset 13.
typedef struct {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  EFI_VARSTORE_ID VarStoreId;
  // The kind of store behind VarStoreId decides the meaning: a string id for a name/value store, a
  // byte offset for a buffer or variable store. Look up the store before using either.
  union {
    EFI_STRING_ID VarName;
    UINT16 VarOffset;
  } VarStoreInfo;
  UINT8 Flags;
} EFI_IFR_QUESTION_HEADER;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
} EFI_IFR_FORM;

// Only the form id has a fixed place; the mapping methods that follow are covered by
// Header.Length.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
} EFI_IFR_FORM_MAP;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  UINT8 Flags;
} EFI_IFR_SUBTITLE;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_STRING_ID TextTwo;
} EFI_IFR_TEXT;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // The id of a configuration string that is applied when the user selects the action.
  EFI_STRING_ID QuestionConfig;
} EFI_IFR_ACTION;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
} EFI_IFR_REF;

// The widest reference: it can lead to a question in a form of another form set, on another
// device. The fields after the question add 2 + 2 + 16 + 2 = 22 bytes, giving 35.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
  EFI_STRING_ID DevicePath;
} EFI_IFR_REF4;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Separate from Question.Flags, the byte just before it: this one holds the checkbox default
  // bits, that one the general question flags.
  UINT8 Flags;
} EFI_IFR_CHECKBOX;

// Numeric and one-of questions: minimum, maximum and step in the size their flags give.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  // Sets the width of the three values after it, which start at offset 14. One-byte values give a
  // Length of 14 + 3 = 17, eight-byte values 14 + 24 = 38.
  UINT8 Flags;
  // UINT8/16/32/64 MinValue, MaxValue, Step;
} EFI_IFR_NUMERIC;

// Same layout, different OpCode; the choices follow as option opcodes in the question's scope.
typedef EFI_IFR_NUMERIC EFI_IFR_ONE_OF;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 MinSize;
  UINT8 MaxSize;
  UINT8 Flags;
} EFI_IFR_STRING;

// The stored value is an array of up to MaxContainers elements, so the question takes up more of
// its store than a single option value.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 MaxContainers;
  UINT8 Flags;
} EFI_IFR_ORDERED_LIST;

// The value starts at offset 6 and is as wide as Type says: a 16-bit option has a Length of 8.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  // UINT8 Value[the size of Type];
} EFI_IFR_ONE_OF_OPTION;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  // UINT8 Extension[];
} EFI_IFR_GUID;

// Number marks a place in a form that code can search for, for example to insert opcodes there at
// run time. Check Guid and ExtendOpCode first, as other GUID opcodes begin alike.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Number;
} EFI_IFR_GUID_LABEL;

// Form set contents: default stores and variable stores.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  UINT16 DefaultId;
} EFI_IFR_DEFAULTSTORE;

// A buffer store reached through configuration strings.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  // Here the id follows the GUID, while in EFI_IFR_VARSTORE_EFI it comes before. The two
  // structures cannot stand in for each other even for these shared fields.
  EFI_VARSTORE_ID VarStoreId;
  UINT16 Size;
  UINT8 Name[1]; // ASCII, NUL-terminated
} EFI_IFR_VARSTORE;

// A store that is one UEFI variable.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
  // Takes the EFI_VARIABLE_* bits that the variable services use.
  UINT32 Attributes;
  UINT16 Size;
  UINT8 Name[1]; // ASCII, NUL-terminated
} EFI_IFR_VARSTORE_EFI;

// Has no size or name, because its questions are found by the string in VarName instead of by an
// offset.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
} EFI_IFR_VARSTORE_NAME_VALUE;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DevicePath;
} EFI_IFR_VARSTORE_DEVICE;

// A default of a question: the value in place (the size of Type), or, with the
// scope bit, given by a VALUE opcode's expression.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
  // Just the bytes of Type are present: a 16-bit default has a Length of 5 + 2 = 7, well below the
  // sizeof of 27.
  EFI_IFR_TYPE_VALUE Value;
} EFI_IFR_DEFAULT;

// The form used with the scope bit. It ends where Value would start, so Value must not be read
// from it.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT16 DefaultId;
  UINT8 Type;
} EFI_IFR_DEFAULT_2;

// Further statements and questions.
typedef struct {
  // The length limits are 16 bits wide here but 8 bits in EFI_IFR_STRING, so the two layouts are
  // not interchangeable.
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT16 MinSize;
  UINT16 MaxSize;
} EFI_IFR_PASSWORD;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
} EFI_IFR_DATE;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  UINT8 Flags;
} EFI_IFR_TIME;

// Built on a statement header, so it has no question id or store; DefaultId picks the set of
// defaults to load.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_STATEMENT_HEADER Statement;
  EFI_DEFAULT_ID DefaultId;
} EFI_IFR_RESET_BUTTON;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
} EFI_IFR_REF2;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
  EFI_FORM_ID FormId;
  EFI_QUESTION_ID QuestionId;
  EFI_GUID FormSetId;
} EFI_IFR_REF3;

// Attaches the image to the form, statement or option whose scope it stands in.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_IMAGE_ID Id;
} EFI_IFR_IMAGE;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  // Zero turns periodic refresh off.
  UINT8 RefreshInterval; // seconds
} EFI_IFR_REFRESH;

// Carries no data; its presence in a form's scope is the whole message.
typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_MODAL_TAG;

typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_LOCKED;

typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_END;

// Conditions: each opens a scope whose first opcodes are its expression and whose
// remaining opcodes are the statements it governs.
typedef struct {
  // While the expression is true, the statements in the scope are hidden.
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_SUPPRESS_IF;

// The statements remain visible but cannot be changed while the expression is true.
typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_GRAY_OUT_IF;

// Evaluated once when the form set is set up, so its expression cannot depend on values that the
// user changes later.
typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_DISABLE_IF;

// Checks of a question: the error text shown when the expression in the scope holds.
typedef struct {
  // Checked when values are submitted, whereas the inconsistent-if check below runs when the
  // question changes.
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
} EFI_IFR_NO_SUBMIT_IF;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Error;
} EFI_IFR_INCONSISTENT_IF;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Warning;
  UINT8 TimeOut; // seconds, 0 for none
} EFI_IFR_WARNING_IF;

// Expressions, in postfix order inside a condition's scope.
typedef struct {
  // Compares with a 16-bit constant without separate push opcodes. A constant above 65535 needs
  // the wider integer opcodes and EQUAL.
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  UINT16 Value;
} EFI_IFR_EQ_ID_VAL;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId1;
  EFI_QUESTION_ID QuestionId2;
} EFI_IFR_EQ_ID_ID;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  // Counts values, not bytes: three values give a Length of 6 + 2 * 3 = 12.
  UINT16 ListLength;
  UINT16 ValueList[1];
} EFI_IFR_EQ_ID_VAL_LIST;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_QUESTION_ID QuestionId;
} EFI_IFR_QUESTION_REF1;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT8 Value;
} EFI_IFR_UINT8;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT16 Value;
} EFI_IFR_UINT16;

typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT32 Value;
} EFI_IFR_UINT32;

// The constant opcodes differ just in operand width, so a small number can use the 3-byte form
// instead of this 10-byte one.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  UINT64 Value;
} EFI_IFR_UINT64;

// Opcodes of no operand: TRUE, FALSE, AND, OR, NOT, VALUE and the like.
typedef struct {
  EFI_IFR_OP_HEADER Header;
} EFI_IFR_TRUE;

// The aliases share one layout, so only OpCode tells them apart. Two EQ_ID_VAL tests followed by
// AND take 6 + 6 + 2 = 14 bytes, with AND combining the two results already on the stack.
typedef EFI_IFR_TRUE EFI_IFR_FALSE;
typedef EFI_IFR_TRUE EFI_IFR_AND;
typedef EFI_IFR_TRUE EFI_IFR_OR;
typedef EFI_IFR_TRUE EFI_IFR_NOT;
typedef EFI_IFR_TRUE EFI_IFR_VALUE;

// Label extension opcodes: the GUID opcode with the label-extension GUID and an
// extended opcode byte.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  EFI_STRING_ID Title;
  UINT16 LineNumber; // 0-5
  UINT8 Alignment;   // EFI_IFR_BANNER_ALIGN_*
} EFI_IFR_GUID_BANNER;

// Has the same 21 bytes as a label; ExtendOpCode alone separates them.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Class;
} EFI_IFR_GUID_CLASS;

#pragma pack(pop)

// A failed assertion here means that packing or a field width has changed, and the structures no
// longer match the stored bytes.
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header");
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4, "package header");
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20, "GUID package header");
// Records with a variable tail are checked by the tail's offset, since sizeof would include the
// one placeholder element.
static_assert(OFFSET_OF(EFI_HII_STRING_PACKAGE_HDR, Language) == 46, "string package header");
static_assert(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) == 8, "simple font package header");
static_assert(sizeof(EFI_NARROW_GLYPH) == 22 && sizeof(EFI_WIDE_GLYPH) == 44, "simple font glyphs");
static_assert(OFFSET_OF(EFI_HII_SIBT_FONT_BLOCK, FontName) == 11, "font block");
static_assert(sizeof(EFI_KEY_DESCRIPTOR) == 16 && sizeof(EFI_HII_KEYBOARD_LAYOUT) == 23, "keyboard layout");
static_assert(sizeof(EFI_HII_KEYBOARD_PACKAGE_HDR) == 6, "keyboard package header");
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2 && sizeof(EFI_IFR_FORM_SET) == 23, "IFR opcode header, form set");
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11 && sizeof(EFI_IFR_ACTION) == 15 && sizeof(EFI_IFR_REF) == 15 &&
                  sizeof(EFI_IFR_REF4) == 35 && sizeof(EFI_IFR_CHECKBOX) == 14 && sizeof(EFI_IFR_NUMERIC) == 14 &&
                  sizeof(EFI_IFR_STRING) == 16 && sizeof(EFI_IFR_ORDERED_LIST) == 15 && sizeof(EFI_IFR_TEXT) == 8 &&
                  sizeof(EFI_IFR_SUBTITLE) == 7 && sizeof(EFI_IFR_ONE_OF_OPTION) == 6 && sizeof(EFI_IFR_GUID) == 18 &&
                  sizeof(EFI_IFR_GUID_LABEL) == 21,
              "IFR opcodes");
// Ties the union to the size of EFI_HII_REF; a larger member would change the sizeof of
// EFI_IFR_DEFAULT as well.
static_assert(sizeof(EFI_HII_TIME) == 3 && sizeof(EFI_HII_DATE) == 4 && sizeof(EFI_HII_REF) == 22 &&
                  sizeof(EFI_IFR_TYPE_VALUE) == 22,
              "question values");
static_assert(sizeof(EFI_IFR_DEFAULTSTORE) == 6 && OFFSET_OF(EFI_IFR_VARSTORE, Name) == 22 &&
                  OFFSET_OF(EFI_IFR_VARSTORE_EFI, Name) == 26 && sizeof(EFI_IFR_VARSTORE_NAME_VALUE) == 20 &&
                  sizeof(EFI_IFR_VARSTORE_DEVICE) == 4 && OFFSET_OF(EFI_IFR_DEFAULT, Value) == 5 &&
                  sizeof(EFI_IFR_DEFAULT_2) == 5,
              "IFR stores and defaults");
static_assert(sizeof(EFI_IFR_PASSWORD) == 17 && sizeof(EFI_IFR_DATE) == 14 && sizeof(EFI_IFR_TIME) == 14 &&
                  sizeof(EFI_IFR_RESET_BUTTON) == 8 && sizeof(EFI_IFR_REF2) == 17 && sizeof(EFI_IFR_REF3) == 33 &&
                  sizeof(EFI_IFR_IMAGE) == 4 && sizeof(EFI_IFR_REFRESH) == 3 && sizeof(EFI_IFR_MODAL_TAG) == 2 &&
                  sizeof(EFI_IFR_LOCKED) == 2 && sizeof(EFI_IFR_END) == 2,
              "IFR statements");
static_assert(sizeof(EFI_IFR_SUPPRESS_IF) == 2 && sizeof(EFI_IFR_GRAY_OUT_IF) == 2 && sizeof(EFI_IFR_DISABLE_IF) == 2 &&
                  sizeof(EFI_IFR_NO_SUBMIT_IF) == 4 && sizeof(EFI_IFR_INCONSISTENT_IF) == 4 &&
                  sizeof(EFI_IFR_WARNING_IF) == 5,
              "IFR conditions and checks");
static_assert(sizeof(EFI_IFR_EQ_ID_VAL) == 6 && sizeof(EFI_IFR_EQ_ID_ID) == 6 &&
                  OFFSET_OF(EFI_IFR_EQ_ID_VAL_LIST, ValueList) == 6 && sizeof(EFI_IFR_QUESTION_REF1) == 4 &&
                  sizeof(EFI_IFR_UINT8) == 3 && sizeof(EFI_IFR_UINT16) == 4 && sizeof(EFI_IFR_UINT32) == 6 &&
                  sizeof(EFI_IFR_UINT64) == 10 && sizeof(EFI_IFR_TRUE) == 2,
              "IFR expressions");
static_assert(sizeof(EFI_IFR_GUID_BANNER) == 24 && sizeof(EFI_IFR_GUID_CLASS) == 21, "IFR label extensions");

// The label-extension GUID of label, banner and class opcodes.
#define GUID_IFR_LABEL_EXTENSION                                                                                       \
  {                                                                                                                    \
    0x0F0B1735, 0x87A0, 0x4193,                                                                                        \
    {                                                                                                                  \
      0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE                                                                   \
    }                                                                                                                  \
  }

// The class GUID of form sets that belong in platform setup.
#define EFI_HII_PLATFORM_SETUP_FORMSET_GUID                                                                            \
  {                                                                                                                    \
    0x93039971, 0x8545, 0x4B04,                                                                                        \
    {                                                                                                                  \
      0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E                                                                   \
    }                                                                                                                  \
  }

// As an inline variable it can be defined in a header included by many sources and still be one
// object with one address.
inline constexpr EFI_GUID gIfrLabelExtensionGuid = GUID_IFR_LABEL_EXTENSION;
inline constexpr EFI_GUID gEfiHiiPlatformSetupFormsetGuid = EFI_HII_PLATFORM_SETUP_FORMSET_GUID;
