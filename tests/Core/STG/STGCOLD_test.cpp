// A cold start (no store files) writes each store file once: the erased
// files and every default the subsystems write go out in one save per file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Core/STG/STGPRIV.h"
#include "support/FIRMWAREBOOT.h"

namespace {

class ColdStart : public FirmwareTest {};

TEST_F(ColdStart, WritesEachStoreFileOnce) {
    struct stat st;
    ASSERT_NE(0, stat(STG_FLASH_FILE, &st));
    ASSERT_NE(0, stat(STG_BBRAM_FILE, &st));
    FwBoot();
    EXPECT_EQ(2u, STGMEDIA_SavesMade());
    EXPECT_EQ(0, stat(STG_FLASH_FILE, &st));
    EXPECT_EQ(static_cast<off_t>(STG_FLASH_FILE_SIZE), st.st_size);
    EXPECT_EQ(0, stat(STG_BBRAM_FILE, &st));
    EXPECT_EQ(static_cast<off_t>(STG_BBRAM_FILE_SIZE), st.st_size);
}

}  // namespace
