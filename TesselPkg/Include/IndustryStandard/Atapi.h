// The ATA IDENTIFY DEVICE data: 256 little-endian words. Strings hold two characters
// per word, the first in the high byte, and are padded with blanks.
#pragma once

#include <Base.h>

#pragma pack(push, 1)
// Maps the 512-byte IDENTIFY DEVICE block onto named fields, so that a buffer filled by the device
// can be read without computing word offsets. A field at word N sits at byte 2 * N, and the
// reserved arrays hold the later fields in place, so changing the length of one shifts what
// follows. Capacity is spread over two places, words 60-61 and words 100-103, with the command set
// words telling whether the wider one applies.
typedef struct {
  UINT16 config;                       // 0: general configuration; bit 15 clear for ATA
  UINT16 obsolete_1;                   // 1
  UINT16 specific_config;              // 2
  UINT16 obsolete_3;                   // 3
  UINT16 retired_4_5[2];               // 4-5
  UINT16 obsolete_6;                   // 6
  UINT16 cfa_reserved_7_8[2];          // 7-8
  UINT16 retired_9;                    // 9
  // In memory each pair of characters is swapped: a serial number starting "AB" is stored as 'B',
  // 'A'. A reader must swap the pairs back, trim the blanks and add its own terminator, as the
  // field has none.
  CHAR8 SerialNo[20];                  // 10-19
  UINT16 retired_20_21[2];             // 20-21
  UINT16 obsolete_22;                  // 22
  CHAR8 FirmwareVer[8];                // 23-26
  CHAR8 ModelName[40];                 // 27-46
  UINT16 multi_sector_cmd_max_sct_cnt; // 47
  UINT16 trusted_computing_support;    // 48
  UINT16 capabilities_49;              // 49: bit 9 LBA, bit 8 DMA
  UINT16 capabilities_50;              // 50
  UINT16 obsolete_51_52[2];            // 51-52
  UINT16 field_validity;               // 53
  UINT16 obsolete_54_58[5];            // 54-58
  UINT16 multi_sector_setting;         // 59
  // The low half of the sector count: the total is lo | hi << 16, at most 0x0FFFFFFF.
  UINT16 user_addressable_sectors_lo;  // 60-61: 28-bit capacity
  UINT16 user_addressable_sectors_hi;
  UINT16 obsolete_62;                             // 62
  UINT16 multi_word_dma_mode;                     // 63
  UINT16 advanced_pio_modes;                      // 64
  UINT16 min_multi_word_dma_cycle_time;           // 65
  UINT16 rec_multi_word_dma_cycle_time;           // 66
  UINT16 min_pio_cycle_time_without_flow_control; // 67
  UINT16 min_pio_cycle_time_with_flow_control;    // 68
  UINT16 additional_supported;                    // 69
  UINT16 reserved_70_74[5];                       // 70-74
  UINT16 queue_depth;                             // 75
  UINT16 serial_ata_capabilities;                 // 76
  UINT16 reserved_77;                             // 77
  UINT16 serial_ata_features_supported;           // 78
  UINT16 serial_ata_features_enabled;             // 79
  UINT16 major_version_no;                        // 80
  UINT16 minor_version_no;                        // 81
  UINT16 command_set_supported_82;                // 82
  // The mask for bit 10 is 0x0400. When it is clear, the capacity comes from words 60-61 and not
  // from words 100-103.
  UINT16 command_set_supported_83;                // 83: bit 10 48-bit addresses
  UINT16 command_set_feature_extn;                // 84
  UINT16 command_set_feature_enb_85;              // 85
  UINT16 command_set_feature_enb_86;              // 86: bit 10 48-bit addresses enabled
  UINT16 command_set_feature_default;             // 87
  UINT16 ultra_dma_mode;                          // 88
  UINT16 reserved_89_99[11];                      // 89-99
  // Least significant word first, so element i contributes its value shifted left by 16 * i bits.
  UINT16 maximum_lba_for_48bit_addressing[4];     // 100-103
  UINT16 reserved_104_105[2];                     // 104-105
  UINT16 phy_logic_sector_support;                // 106: bit 14 valid, bit 12 long logical sectors
  UINT16 reserved_107_116[10];                    // 107-116
  // Meaningful only when word 106 reports long logical sectors; otherwise a sector is 512 bytes.
  // The unit is words: lo = 0x0800 with hi = 0 is 2048 words, or 4096 bytes.
  UINT16 logic_sector_size_lo;                    // 117-118: logical sector size in words
  UINT16 logic_sector_size_hi;
  UINT16 reserved_119_254[136]; // 119-254
  UINT16 integrity_word;        // 255: 0xA5, then the checksum byte
} ATA_IDENTIFY_DATA;
#pragma pack(pop)

static_assert(sizeof(ATA_IDENTIFY_DATA) == 512, "ATA IDENTIFY data layout");
// Byte offsets are twice the word numbers: word 10 gives 20, and likewise 27 gives 54, 100 gives
// 200 and 117 gives 234.
static_assert(__builtin_offsetof(ATA_IDENTIFY_DATA, SerialNo) == 20, "ATA serial number");
static_assert(__builtin_offsetof(ATA_IDENTIFY_DATA, ModelName) == 54, "ATA model number");
static_assert(__builtin_offsetof(ATA_IDENTIFY_DATA, maximum_lba_for_48bit_addressing) == 200, "ATA 48-bit capacity");
static_assert(__builtin_offsetof(ATA_IDENTIFY_DATA, logic_sector_size_lo) == 234, "ATA logical sector size");
