/*
 * Turns a compiled-in list of window texts into a table looked up first by message key and then by
 * language code. Each row holds its translations by position, and the position is matched to a
 * code through languages(), so the order of that list and the order inside the rows must agree.
 * The table is built on the first call and the same object is handed out afterwards. All strings
 * are stored as UTF-8 bytes and become QString only during that build.
 */
#include "app/model/app_language.hpp"

#include <array>

namespace usbmelodrift {

namespace {

// One built-in text in the eight languages, in the order of AppLanguage::languages().
struct BuiltinText {
    // The key must match the string used at the place of use exactly, because nothing checks it
    // when compiling. "native.chooseUSBFolder", for instance, is the title asked for when a target
    // folder is picked, and "copy.review" is also the title key of the reviewCopy page. Renaming a
    // key here means renaming it there too.
    const char* key;
    // Position alone tells which language a text belongs to: in the "native.cancel" row, index 0
    // is "Cancel", index 3 is "キャンセル" and index 7 is "Annuler". Long texts are split into
    // neighbouring literals, which the compiler joins into one. A comma left out between two
    // languages would therefore merge them and move every later text one place forward, leaving
    // the last pointer null, and it would still compile. A ninth text in a row does not compile.
    std::array<const char*, 8> texts;
};

// Texts the window needs even when the installed tables are missing.
const BuiltinText builtinTable[] = {
    {"native.authorizeUSB",
     {"Allow access to this USB drive", "允许访问此 U 盘", "允許存取此 USB 磁碟",
      "この USB ドライブへのアクセスを許可", "Cho phép truy cập USB này",
      "อนุญาตให้เข้าถึงไดรฟ์ USB นี้", "Permitir acceso a este USB",
      "Autoriser l’accès à ce disque USB"}},
    {"native.authorizeUSBMessage",
     {"Select the USB drive itself. This lets the app check existing recovery records before "
      "changing filenames in its folders.",
      "请选择 U 盘本身，以便应用在修改文件名前检查其中已有的恢复记录。",
      "請選擇 USB 磁碟本身，以便在修改檔名前檢查既有的還原記錄。",
      "USB ドライブ自体を選択してください。ファイル名を変更する前に、既存の復元記録を確認します。",
      "Chọn chính ổ USB để kiểm tra bản ghi khôi phục trước khi đổi tên tệp.",
      "เลือกไดรฟ์ USB เพื่อให้แอปตรวจสอบบันทึกการกู้คืนก่อนเปลี่ยนชื่อไฟล์",
      "Selecciona la unidad USB para comprobar los registros de recuperación antes de cambiar "
      "nombres.",
      "Sélectionnez le disque USB pour vérifier les journaux de restauration avant de renommer "
      "les fichiers."}},
    {"native.chooseUSB",
     {"Choose USB", "选择 U 盘", "選擇隨身碟", "USB を選択", "Chọn USB", "เลือก USB", "Elegir USB",
      "Choisir une clé USB"}},
    {"native.chooseUSBFolder",
     {"Choose USB folder", "选择 U 盘文件夹", "選擇隨身碟資料夾", "USB のフォルダーを選択",
      "Chọn thư mục trên USB", "เลือกโฟลเดอร์บน USB", "Elegir carpeta del USB",
      "Choisir un dossier USB"}},
    {"native.chooseLocalMusic",
     {"Read local music", "读取本机音乐", "讀取本機音樂", "このコンピューターの音楽を読み込む",
      "Đọc nhạc trên máy", "อ่านเพลงในเครื่อง", "Leer música local", "Lire la musique locale"}},
    {"native.noUSB",
     {"No writable USB drive found. Connect a USB drive, then refresh.",
      "未找到可写入的 U 盘，请连接 U 盘后刷新。",
      "找不到可寫入的隨身碟，請連接隨身碟後重新整理。",
      "書き込み可能な USB がありません。USB を接続して更新してください。",
      "Không tìm thấy USB có thể ghi. Hãy kết nối USB rồi làm mới.",
      "ไม่พบไดรฟ์ USB ที่เขียนได้ โปรดเชื่อมต่อ USB แล้วรีเฟรช",
      "No se encontró un USB con escritura. Conecta uno y actualiza.",
      "Aucun disque USB accessible en écriture. Branchez-en un, puis actualisez."}},
    {"native.usbTargetRequired",
     {"Choose a writable external USB drive. Internal, system, startup, network and disk-image "
      "volumes, or drives whose type cannot be verified, cannot be used.",
      "请选择可写入的外接 U 盘。内置磁盘、系统盘、启动盘、网络磁盘、磁盘映像及无法确认类型的磁盘不能作为写入目标。",
      "請選擇可寫入的外接隨身碟。內置磁碟、系統碟、啟動碟、網路磁碟、磁碟映像及無法確認類型的磁碟不能作為寫入目標。",
      "書き込み可能な外付け USB "
      "ドライブを選んでください。内蔵・システム・起動・ネットワークの各ボリューム、ディスクイメージ、"
      "種類を確認できないドライブには書き込めません。",
      "Hãy chọn ổ USB ngoài có thể ghi. Không thể dùng ổ trong máy, ổ hệ thống, ổ khởi động, ổ "
      "mạng, ảnh đĩa hoặc ổ chưa xác minh được loại làm đích ghi.",
      "โปรดเลือกไดรฟ์ USB ภายนอกที่เขียนได้ ไม่สามารถเขียนไปยังไดรฟ์ภายใน ไดรฟ์ระบบ "
      "ไดรฟ์เริ่มต้นระบบ ไดรฟ์เครือข่าย ดิสก์อิมเมจ หรือไดรฟ์ที่ตรวจสอบประเภทไม่ได้",
      "Elige un USB externo con escritura. No se pueden usar volúmenes internos, del sistema, de "
      "arranque, de red, imágenes de disco ni unidades cuyo tipo no se pueda verificar.",
      "Choisissez un disque USB externe accessible en écriture. Les volumes internes, système, de "
      "démarrage, réseau, les images disque et les disques de type non vérifiable ne peuvent pas "
      "servir de destination."}},
    {"native.localReadOnly",
     {"This source is read-only in this app. Arrange and select songs, then copy them to a "
      "writable USB drive. Saving or restoring filenames in place is available only on a writable "
      "USB drive.",
      "此来源在应用中仅供读取。可调整顺序、勾选歌曲，再复制到可写入的 U 盘；只有可写入的 U "
      "盘才能原地保存或恢复文件名。",
      "此來源在應用程式中僅供讀取。可調整順序、勾選歌曲，再複製到可寫入的隨身碟；只有可寫入的隨身碟才能原地儲存或還原檔名。",
      "この場所はアプリ内で読み取り専用です。曲を並べて選び、書き込み可能な USB "
      "にコピーできます。その場での名前変更と復元は書き込み可能な USB でのみ利用できます。",
      "Nguồn này chỉ được đọc trong ứng dụng. Sắp xếp và chọn bài, rồi sao chép sang USB có thể "
      "ghi. Chỉ USB có thể ghi mới được lưu hoặc khôi phục tên tệp tại chỗ.",
      "แอปอ่านข้อมูลจากแหล่งนี้ได้อย่างเดียว คุณจัดเรียงและเลือกเพลงเพื่อคัดลอกไปยัง USB "
      "ที่เขียนได้ การบันทึกหรือคืนชื่อไฟล์ในตำแหน่งเดิมใช้ได้เฉพาะ USB ที่เขียนได้",
      "Esta fuente es de solo lectura en la app. Ordena y selecciona canciones para copiarlas a un "
      "USB con escritura. Guardar o restaurar nombres en el lugar de origen solo está disponible "
      "en un USB con escritura.",
      "Cette source est en lecture seule dans l’app. Organisez et sélectionnez les morceaux, puis "
      "copiez-les sur un disque USB accessible en écriture. Le renommage et la restauration sur "
      "place sont réservés à ces disques USB."}},
    {"native.collapseSidebar",
     {"Collapse sidebar", "收起侧边栏", "收合側邊欄", "サイドバーを折りたたむ", "Thu gọn thanh bên",
      "ย่อแถบด้านข้าง", "Contraer barra lateral", "Réduire la barre latérale"}},
    {"native.expandSidebar",
     {"Expand sidebar", "展开侧边栏", "展開側邊欄", "サイドバーを開く", "Mở rộng thanh bên",
      "ขยายแถบด้านข้าง", "Expandir barra lateral", "Développer la barre latérale"}},
    {"copy.review",
     {"Review selected copy", "确认复制内容", "確認複製內容", "コピー内容の確認",
      "Xem lại nội dung sao chép", "ตรวจสอบรายการคัดลอก", "Revisar la copia",
      "Vérifier la copie"}},
    {"native.cancel",
     {"Cancel", "取消", "取消", "キャンセル", "Hủy", "ยกเลิก", "Cancelar", "Annuler"}},
    {"native.cancelling",
     {"Stopping safely…", "正在安全停止…", "正在安全停止…", "安全に停止中…", "Đang dừng an toàn…",
      "กำลังหยุดอย่างปลอดภัย…", "Deteniendo con seguridad…", "Arrêt en cours…"}},
    {"native.destinationRequired",
     {"Choose a destination first.", "请先选择目标位置。", "請先選擇目標位置。",
      "先に保存先を選んでください。", "Hãy chọn vị trí đích trước.", "โปรดเลือกปลายทางก่อน",
      "Elige primero un destino.", "Choisissez d’abord une destination."}},
    {"native.operationCancelled",
     {"The operation was cancelled.", "操作已取消。", "操作已取消。", "操作をキャンセルしました。",
      "Đã hủy thao tác.", "ยกเลิกการทำงานแล้ว", "La operación se canceló.",
      "L’opération a été annulée."}},
    {"native.refreshCancelled",
     {"Refreshing the file list was cancelled.", "文件列表刷新已取消。", "檔案清單重新整理已取消。",
      "ファイル一覧の更新をキャンセルしました。", "Đã hủy làm mới danh sách tệp.",
      "ยกเลิกการรีเฟรชรายการไฟล์แล้ว", "Se canceló la actualización de la lista de archivos.",
      "L’actualisation de la liste des fichiers a été annulée."}},
    {"native.historyReadOnly",
     {"Device history could not be read or saved. Its original data is preserved; this change was "
      "not saved.",
      "无法读取或保存设备历史，原记录已保留，本次修改未保存。",
      "無法讀取或保存裝置歷史，原記錄已保留，本次修改未儲存。",
      "デバイス履歴を読み取りまたは保存できません。元の記録は保持され、この変更は保存されていません。",
      "Không thể đọc hoặc lưu lịch sử thiết bị. Dữ liệu gốc được giữ nguyên; thay đổi này chưa "
      "được lưu.",
      "ไม่สามารถอ่านหรือบันทึกประวัติอุปกรณ์ ข้อมูลเดิมยังอยู่ การเปลี่ยนแปลงครั้งนี้ยังไม่ได้บันทึก",
      "No se pudo leer o guardar el historial. Se conservan los datos originales; este cambio no "
      "se guardó.",
      "Impossible de lire ou d’enregistrer l’historique. Les données d’origine sont conservées ; "
      "cette modification n’a pas été enregistrée."}},
    {"native.unsupportedIdentity",
     {"This volume has no persistent UUID. You can work with its files, but its player rules "
      "cannot be saved.",
      "此磁盘没有可用的持久 UUID。仍可整理文件，但无法保存播放器规则。",
      "此磁碟沒有可用的持久 UUID。仍可整理檔案，但無法保存播放器規則。",
      "このボリュームには永続的な UUID "
      "がありません。ファイルの整理はできますが、プレーヤーのルールは保存できません。",
      "Ổ đĩa này không có UUID ổn định. Bạn vẫn có thể xử lý tệp, nhưng không thể lưu quy tắc của "
      "máy phát.",
      "วอลุ่มนี้ไม่มี UUID แบบถาวร คุณยังจัดการไฟล์ได้ แต่บันทึกกฎของเครื่องเล่นไม่ได้",
      "Este volumen no tiene un UUID persistente. Puedes trabajar con sus archivos, pero no "
      "guardar las reglas del reproductor.",
      "Ce volume n’a pas d’UUID persistant. Vous pouvez organiser ses fichiers, mais pas "
      "enregistrer les règles du lecteur."}},
    {"native.back",
     {"Back", "返回", "返回", "戻る", "Quay lại", "ย้อนกลับ", "Volver", "Retour"}},
};

} // namespace

// The result maps a key to a second table that maps a language code to its text, so a reader needs
// both to reach a string. The returned reference stays valid until the program's static objects
// are destroyed, and callers cannot change the table through it.
const QHash<QString, TextTable>& AppLanguage::builtinTexts() {
    // The lambda runs once, on the first call; the language guarantees that threads arriving
    // together wait for that one build. Building on demand also avoids depending on the order in
    // which static objects of different source files are initialised.
    static const QHash<QString, TextTable> table = [] {
        QHash<QString, TextTable> built;
        // The codes come from the shared language list instead of being repeated here, so the
        // spelling used for storing a text is the same as the one that list offers.
        const QList<LanguageChoice>& choices = languages();
        // Rows may stand in any order and can be added without changing a count. If a key appears
        // twice, the later row replaces the earlier one as a whole, in all languages.
        for (const BuiltinText& entry : builtinTable) {
            TextTable texts;
            // The bound is the number of languages, not the number of texts, so languages() must
            // not hold more than the eight entries a row has room for. Adding a language means
            // widening the array and extending every row in the same step.
            for (qsizetype index = 0; index < choices.size(); ++index) {
                // The cast turns the signed Qt index into the unsigned one std::array takes; it is
                // harmless because the index starts at zero and only grows. A null pointer from a
                // row that is too short would become an empty string here.
                texts.insert(choices[index].code,
                             QString::fromUtf8(entry.texts[static_cast<std::size_t>(index)]));
            }
            // Inserted only after the inner loop, so the stored entry already has a text for each
            // language code.
            built.insert(QString::fromUtf8(entry.key), texts);
        }
        return built;
    }();
    return table;
}

} // namespace usbmelodrift
