// Where the program finds its tables: installed beside the executable, else the
// source tree's resources folder.
#include <gtest/gtest.h>

#include <QDir>

#include "app/model/resource_root.hpp"
#include "support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

TEST(ResourceRootTest, InstalledTablesWinOverTheSourceTree) {
    testing::ScratchFolder prefix;
    const QString bin = QString::fromStdString(prefix.mkdir("bin"));
    const QString source = QDir::cleanPath(QStringLiteral(USBMELODRIFT_RESOURCE_DIR));

    EXPECT_EQ(resourceRootFor(bin), source);
    EXPECT_EQ(resourceRootFor(QString()), source);

    // A share folder without the tables does not count.
    prefix.mkdir("share");
    prefix.mkdir("share/usb-melodrift");
    prefix.mkdir("share/usb-melodrift/Locales");
    EXPECT_EQ(resourceRootFor(bin), source);

    testing::writeFile(prefix / "share/usb-melodrift/Locales/en.json", "{}");
    EXPECT_EQ(resourceRootFor(bin), QString::fromStdString(prefix / "share/usb-melodrift"));
    EXPECT_TRUE(holdsLanguageTables(resourceRootFor(bin)));
}

} // namespace
} // namespace usbmelodrift
