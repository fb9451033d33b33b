// The support window's texts, in the order en, zh-Hans, zh-Hant, ja, ko, es, fr, de, pt-BR, it,
// ar, ru; "%@" is the support e-mail address.

#include "localization/SupportDiagnosticText.h"

#include "localization/HelperLocalization.h"
#include "localization/LocalizedFormat.h"

namespace lq {
namespace {

// clang-format off
constexpr LocalizedEntry kTexts[] = {
    {"title",
     {"Help & Diagnostics", "帮助与诊断", "輔助說明與診斷", "ヘルプと診断", "도움말 및 진단", "Ayuda y diagnóstico",
      "Aide et diagnostic", "Hilfe & Diagnose", "Ajuda e diagnóstico", "Assistenza e diagnostica",
      "المساعدة والتشخيص", "Справка и диагностика"}},
    {"website",
     {"Open Support Website", "打开支持网站", "打開支援網站", "サポート Web サイトを開く", "지원 웹 사이트 열기",
      "Abrir sitio web de soporte", "Ouvrir le site d’assistance", "Support-Website öffnen", "Abrir site de suporte",
      "Apri sito web di supporto", "فتح موقع الدعم", "Открыть сайт поддержки"}},
    {"report",
     {"Diagnostic Report", "诊断报告", "診斷報告", "診断レポート", "진단 보고서", "Informe de diagnóstico",
      "Rapport de diagnostic", "Diagnosebericht", "Relatório de diagnóstico", "Rapporto diagnostico",
      "تقرير التشخيص", "Диагностический отчет"}},
    {"refresh",
     {"Refresh", "刷新", "重新整理", "更新", "새로 고침", "Actualizar", "Actualiser", "Aktualisieren", "Atualizar",
      "Aggiorna", "تحديث", "Обновить"}},
    {"copy",
     {"Copy", "拷贝", "拷貝", "コピー", "복사", "Copiar", "Copier", "Kopieren", "Copiar", "Copia", "نسخ",
      "Скопировать"}},
    {"save",
     {"Save…", "存储…", "儲存…", "保存…", "저장…", "Guardar…", "Enregistrer…", "Speichern…", "Salvar…", "Salva…",
      "حفظ…", "Сохранить…"}},
    {"copied",
     {"Copied", "已拷贝", "已拷貝", "コピーしました", "복사됨", "Copiado", "Copié", "Kopiert", "Copiado", "Copiato",
      "تم النسخ", "Скопировано"}},
    {"together",
     {"After reproducing a connection, pairing or input problem, export the App and Helper reports separately before restarting. Attach both files to the same email to %@. Each device generates only its own report.",
      "重现连接、配对或输入问题后，请在重新启动前分别导出 App 和 Helper 的报告。请将两个文件附在同一封电子邮件中发送至 %@。每台设备只会生成自己的报告。",
      "重現連線、配對或輸入問題後，請在重新啟動前分別匯出 App 和 Helper 的報告。請將兩個檔案附加在同一封電子郵件中寄至 %@。每部裝置只會產生自己的報告。",
      "接続、ペアリング、または入力の問題を再現したら、再起動する前に App と Helper のレポートをそれぞれ書き出してください。両方のファイルを同じメールに添付して %@ に送信してください。各デバイスは自身のレポートのみを作成します。",
      "연결, 페어링 또는 입력 문제를 재현한 후 재시동하기 전에 앱과 Helper의 보고서를 각각 내보내십시오. 두 파일을 같은 이메일에 첨부하여 %@(으)로 보내십시오. 각 기기는 자체 보고서만 생성합니다.",
      "Después de reproducir un problema de conexión, enlace o entrada, exporta por separado los informes de la app y de Helper antes de reiniciar. Adjunta ambos archivos al mismo correo electrónico dirigido a %@. Cada dispositivo genera solo su propio informe.",
      "Après avoir reproduit un problème de connexion, de jumelage ou de saisie, exportez séparément les rapports de l’app et de Helper avant de redémarrer. Joignez les deux fichiers au même e-mail adressé à %@. Chaque appareil ne génère que son propre rapport.",
      "Nachdem Sie ein Verbindungs-, Kopplungs- oder Eingabeproblem reproduziert haben, exportieren Sie vor dem Neustart die Berichte von App und Helper getrennt. Hängen Sie beide Dateien an dieselbe E-Mail an %@ an. Jedes Gerät erstellt nur seinen eigenen Bericht.",
      "Depois de reproduzir um problema de conexão, pareamento ou entrada, exporte separadamente os relatórios do app e do Helper antes de reiniciar. Anexe os dois arquivos ao mesmo e-mail para %@. Cada dispositivo gera apenas o próprio relatório.",
      "Dopo aver riprodotto un problema di connessione, abbinamento o input, esporta separatamente i rapporti dell’app e di Helper prima di riavviare. Allega entrambi i file alla stessa email indirizzata a %@. Ogni dispositivo genera solo il proprio rapporto.",
      "بعد إعادة إنتاج مشكلة في الاتصال أو الإقران أو الإدخال، صدّر تقريرَي التطبيق وHelper كلًّا على حدة قبل إعادة التشغيل. أرفق الملفين بالرسالة الإلكترونية نفسها إلى %@. ينشئ كل جهاز تقريره الخاص فقط.",
      "Воспроизведя проблему с подключением, созданием пары или вводом, до перезапуска экспортируйте отчеты приложения и Helper по отдельности. Прикрепите оба файла к одному письму на адрес %@. Каждое устройство создает только собственный отчет."}},
    {"notice",
     {"Review this local report before sharing. It contains recent state/error codes and up to 100 command records (type, send/receive stage and outcome), without touch coordinates, typed text, web content or pairing secrets. Export App and Helper reports before restarting and send both to %@ yourself. Nothing is sent automatically.",
      "分享前请检查这份本地报告。报告包含最近的状态/错误代码和最多 100 条命令记录（类型、发送/接收阶段和结果），不包含触摸坐标、输入的文字、网页内容或配对密钥。请在重新启动前导出 App 和 Helper 的报告，并自行将两者发送至 %@。不会自动发送任何内容。",
      "分享前請檢查這份本機報告。報告包含最近的狀態／錯誤代碼和最多 100 筆指令記錄（類型、傳送／接收階段和結果），不包含觸控座標、輸入的文字、網頁內容或配對密鑰。請在重新啟動前匯出 App 和 Helper 的報告，並自行將兩者寄至 %@。不會自動傳送任何內容。",
      "共有する前に、このローカルレポートの内容を確認してください。最近の状態／エラーコードと最大 100 件のコマンド記録（種類、送信／受信の段階、結果）が含まれます。タッチ座標、入力したテキスト、Web コンテンツ、ペアリングの秘密情報は含まれません。再起動する前に App と Helper のレポートを書き出し、両方をご自身で %@ に送信してください。自動的に送信されるものはありません。",
      "공유하기 전에 이 로컬 보고서를 검토하십시오. 보고서에는 최근 상태/오류 코드와 최대 100개의 명령 기록(유형, 송신/수신 단계 및 결과)이 포함되며, 터치 좌표, 입력한 텍스트, 웹 콘텐츠 또는 페어링 비밀 정보는 포함되지 않습니다. 재시동하기 전에 앱과 Helper의 보고서를 내보내고 두 파일을 직접 %@(으)로 보내십시오. 자동으로 전송되는 것은 없습니다.",
      "Revisa este informe local antes de compartirlo. Contiene códigos recientes de estado/error y hasta 100 registros de comandos (tipo, fase de envío/recepción y resultado), sin coordenadas táctiles, texto escrito, contenido web ni secretos de enlace. Exporta los informes de la app y de Helper antes de reiniciar y envía ambos tú mismo a %@. No se envía nada automáticamente.",
      "Vérifiez ce rapport local avant de le partager. Il contient les codes d’état/d’erreur récents et jusqu’à 100 enregistrements de commandes (type, étape d’envoi/de réception et résultat), sans coordonnées tactiles, texte saisi, contenu web ni secrets de jumelage. Exportez les rapports de l’app et de Helper avant de redémarrer et envoyez-les vous-même à %@. Rien n’est envoyé automatiquement.",
      "Prüfen Sie diesen lokalen Bericht, bevor Sie ihn teilen. Er enthält aktuelle Status-/Fehlercodes und bis zu 100 Befehlseinträge (Typ, Sende-/Empfangsphase und Ergebnis), aber keine Berührungskoordinaten, eingegebenen Text, Webinhalte oder Kopplungsgeheimnisse. Exportieren Sie die Berichte von App und Helper vor dem Neustart und senden Sie beide selbst an %@. Es wird nichts automatisch gesendet.",
      "Revise este relatório local antes de compartilhá-lo. Ele contém códigos recentes de estado/erro e até 100 registros de comandos (tipo, etapa de envio/recebimento e resultado), sem coordenadas de toque, texto digitado, conteúdo da web ou segredos de pareamento. Exporte os relatórios do app e do Helper antes de reiniciar e envie ambos você mesmo para %@. Nada é enviado automaticamente.",
      "Controlla questo rapporto locale prima di condividerlo. Contiene i codici di stato/errore recenti e fino a 100 registrazioni di comandi (tipo, fase di invio/ricezione ed esito), senza coordinate del tocco, testo digitato, contenuti web o segreti di abbinamento. Esporta i rapporti dell’app e di Helper prima di riavviare e invia entrambi personalmente a %@. Nulla viene inviato automaticamente.",
      "راجع هذا التقرير المحلي قبل مشاركته. يحتوي على رموز الحالة/الأخطاء الأخيرة وما يصل إلى 100 سجل أوامر (النوع ومرحلة الإرسال/الاستلام والنتيجة)، دون إحداثيات اللمس أو النص المكتوب أو محتوى الويب أو أسرار الإقران. صدّر تقريرَي التطبيق وHelper قبل إعادة التشغيل وأرسلهما بنفسك إلى %@. لا يُرسل أي شيء تلقائيًا.",
      "Перед отправкой просмотрите этот локальный отчет. Он содержит недавние коды состояний и ошибок и до 100 записей команд (тип, этап отправки/получения и результат) без координат касаний, введенного текста, веб-контента и секретов создания пары. Перед перезапуском экспортируйте отчеты приложения и Helper и сами отправьте оба на адрес %@. Ничего не отправляется автоматически."}},
};
// clang-format on

static_assert(std::size(kTexts) == static_cast<std::size_t>(SupportDiagnosticText::Key::notice) + 1);

}  // namespace

std::span<const LocalizedEntry> SupportDiagnosticText::entries() { return kTexts; }

std::string_view SupportDiagnosticText::rawValue(Key key) { return kTexts[static_cast<std::size_t>(key)].key; }

std::string SupportDiagnosticText::text(Key key, std::optional<std::string_view> language) {
  std::string code = language ? std::string(*language) : HelperLocalization::currentLanguage();
  const auto& texts = kTexts[static_cast<std::size_t>(key)].texts;
  return formatLocalized(texts[HelperLocalization::languageIndex(code).value_or(0)],
                         {std::string(SupportDiagnosticLinks::emailAddress())});
}

}  // namespace lq
