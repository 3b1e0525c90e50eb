// The directory chooser `frmDirChoose`: a drive list of the mounted volumes and a directory list,
// whose path its OK hands to the main window's directory field.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QCloseEvent;
class QLineEdit;
class QPushButton;

namespace qv {

// The mount points of the machine's mounted volumes: the root "/" first, then in name order.
std::vector<std::string> MountedVolumes();

// The mount point that holds `path`: the longest one that is `path` itself or one of its parent
// directories. Empty for a path that is not absolute or that no mount point holds.
std::string MountPointOf(std::string_view path, const std::vector<std::string>& mount_points);

// A list of mount points, one of which is the current drive.
class DriveList : public QComboBox {
    Q_OBJECT

  public:
    explicit DriveList(std::vector<std::string> mount_points, QWidget* parent = nullptr);

    // The current drive's mount point, as the host's bytes.
    std::string Drive() const;
    // Makes the drive with this mount point current; returns false and changes nothing for one
    // that is not in the list. A change of drive raises `currentIndexChanged`.
    bool SetDrive(const std::string& mount_point);
    const std::vector<std::string>& MountPoints() const { return mount_points_; }

  private:
    std::vector<std::string> mount_points_;
};

// A directory list: the current path's directories from the root down, then the directories
// inside it. Activating an entry (double-click, Enter) makes it the current path.
class DirList : public QListWidget {
    Q_OBJECT

  public:
    explicit DirList(QWidget* parent = nullptr);

    // The current path, as the host's bytes, without a trailing "/" (except the root).
    const std::string& Path() const { return path_; }
    // Makes `path` current; returns false and keeps the current path when it is empty, not
    // absolute, or names no readable directory.
    bool SetPath(const std::string& path);

  private:
    void Fill();

    std::string path_;
};

class frmDirChoose : public QWidget {
    Q_OBJECT

  public:
    // Creates the chooser owned by `owner`, its lists at the working directory. It starts at the
    // path of `directory`, a field of the owner, and OK hands its path back there; on OK and on
    // Escape `return_to_owner` enables and activates the owner again, before the chooser goes.
    frmDirChoose(QWidget& owner, QLineEdit& directory, std::function<void()> return_to_owner);

    // The load sequence: every step that fails is skipped without a message.
    void Form_Load();

    void Drive1_Change();
    void cmdOK_Click();

    DriveList* Drive1 = nullptr;
    DirList* Dir1 = nullptr;
    QPushButton* cmdOK = nullptr;

  protected:
    // The window manager's close request does not close the chooser: only OK and Escape do.
    void closeEvent(QCloseEvent* event) override;

  private:
    // Has the owner enabled and activated again and unloads the chooser: what OK does after it
    // has handed the path back, and all that Escape does.
    void ReturnToOwner();

    QLineEdit& directory_;
    std::function<void()> return_to_owner_;
};

}  // namespace qv
