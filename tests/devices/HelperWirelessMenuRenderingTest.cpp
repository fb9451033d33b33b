// What the wireless part of the status menu shows, state by state, printed as text: the
// toggle, the pair and cancel rows, the device rows with their status and transport, and each
// row's submenu.

#include <gtest/gtest.h>

#include "WirelessMenuFixture.h"
#include "platform/net/testing/ScriptedConnection.h"
#include "wireless/NetworkAuthenticatedOrderedByteStream.h"

namespace lq::testing {
namespace {

using net::testing::ScriptedConnection;

class HelperWirelessMenuRenderingTest : public WirelessMenuFixture {
 protected:
  const Bytes a = identity(0xA1);
  const Bytes b = identity(0xB2);

  // A connection of `id` on a network path through `interfaceName`.
  std::shared_ptr<NetworkAuthenticatedOrderedByteStream> openOnInterface(const Bytes& id,
                                                                         const std::string& interfaceName,
                                                                         bool bluetoothTunnel = false) {
    auto connection = std::make_shared<ScriptedConnection>();
    connection->moveTo(net::ConnectionState::ready());
    net::Path path;
    path.status = net::PathStatus::satisfied;
    path.localEndpoint = net::HostPort{"fe80::1", 50000, interfaceName};
    connection->setPath(path);
    auto stream = NetworkAuthenticatedOrderedByteStream::make(connection);
    stream->setBluetoothTunnel(bluetoothTunnel);
    coordinator_->authenticatedConnectionDidOpen({id, stream, std::nullopt});
    connections_.push_back(connection);
    return stream;
  }

  std::vector<std::shared_ptr<ScriptedConnection>> connections_;
};

TEST_F(HelperWirelessMenuRenderingTest, WirelessOffOffersOnlyTheToggle) {
  trust({a});
  name(a, "Anna’s iPad");
  controller_->refreshWirelessMenu();
  EXPECT_EQ(wirelessPart(),
            "Enable Wireless\n"
            "Pair New Device… [hidden]\n"
            "Cancel Pairing [hidden]\n"
            "Anna’s iPad — Offline\n"
            "  Use This Device\n"
            "  ---\n"
            "  Rename / Add Note…\n"
            "  Clear Note [disabled]\n"
            "  ---\n"
            "  Unpair\n");
  EXPECT_EQ(statusMenu_->stateItem()->title(), "Running");
  ASSERT_FALSE(supportSnapshots_.empty());
  EXPECT_FALSE(supportSnapshots_.back().isEnabled);
}

TEST_F(HelperWirelessMenuRenderingTest, AnOpenPairingWindowHidesPairAndShowsCancel) {
  enable();
  controller_->refreshWirelessMenu();
  EXPECT_EQ(wirelessPart(),
            "Disable Wireless\n"
            "Pair New Device…\n"
            "Cancel Pairing [hidden]\n");
  // The pairing flows refresh the menu when they open the window and when it closes.
  ASSERT_TRUE(coordinator_->beginPairingWindow());
  controller_->refreshWirelessMenu();
  EXPECT_EQ(wirelessPart(),
            "Disable Wireless\n"
            "Pair New Device… [hidden]\n"
            "Cancel Pairing\n");
  advance(120.0);
  controller_->refreshWirelessMenu();
  EXPECT_EQ(wirelessPart(),
            "Disable Wireless\n"
            "Pair New Device…\n"
            "Cancel Pairing [hidden]\n");
}

TEST_F(HelperWirelessMenuRenderingTest, TheSelectedDeviceIsMarkedAndCannotBeChosenAgain) {
  trust({a, b});
  name(a, "Anna");
  name(b, "Ben");
  enable();
  selectConfirmed(a);
  nameStore_->saveLocalAlias("Desk iPad", b);
  open(a);
  auto stream = open(b);
  coordinator_->authenticatedConnectionDidBecomeActive(a, coordinator_->countedStream(a));
  controller_->refreshWirelessMenu();
  EXPECT_EQ(wirelessPart(),
            "Disable Wireless\n"
            "Pair New Device…\n"
            "Cancel Pairing [hidden]\n"
            "Anna — Connected [on]\n"
            "  Selected [disabled] [on]\n"
            "  ---\n"
            "  Rename / Add Note…\n"
            "  Clear Note [disabled]\n"
            "  ---\n"
            "  Unpair\n"
            "Desk iPad — Authenticated\n"
            "  Use This Device\n"
            "  ---\n"
            "  Rename / Add Note…\n"
            "  Clear Note\n"
            "  ---\n"
            "  Unpair\n");
  // Every row and entry carries the device's identity.
  auto row = rowNamed("Desk iPad");
  ASSERT_TRUE(row);
  EXPECT_EQ(std::any_cast<Bytes>(row->representedValue()), b);
  for (const auto& item : row->submenu()->items())
    if (!item->isSeparator()) {
      EXPECT_EQ(std::any_cast<Bytes>(item->representedValue()), b);
    }
}

TEST_F(HelperWirelessMenuRenderingTest, CableDevicesShowTheCableStatusAndOnlyTheirSelectItem) {
  trust({a});
  name(a, "Anna");
  enable();
  coordinator_->cableDidConnect(route(1), "iPhone or iPad");  // identity not proven yet
  coordinator_->cableIdentityDidAuthenticate(route(2), b, "Cable Phone");
  coordinator_->cableIdentityDidAuthenticate(route(3), a, "Anna");
  open(a);
  run();
  EXPECT_EQ(wirelessPart(),
            "Disable Wireless\n"
            "Pair New Device…\n"
            "Cancel Pairing [hidden]\n"
            "Anna — Connected by Cable\n"
            "  Use This Device\n"
            "  ---\n"
            "  Rename / Add Note…\n"
            "  Clear Note [disabled]\n"
            "  ---\n"
            "  Unpair\n"
            "Cable Phone — Connected by Cable [on]\n"
            "  Selected [disabled] [on]\n"
            "iPhone or iPad — Connected by Cable [disabled]\n");
  auto pending = rowNamed("iPhone or iPad");
  ASSERT_TRUE(pending);
  EXPECT_FALSE(pending->representedValue().has_value()) << "no identity to choose";
  EXPECT_FALSE(pending->submenu());
  EXPECT_FALSE(pending->performAction());
}

TEST_F(HelperWirelessMenuRenderingTest, AWDLIsAskedFirstAndBluetoothOnlyWhenItIsNotAWDL) {
  trust({a, b});
  name(a, "Anna");
  name(b, "Ben");
  enable();
  openOnInterface(a, "awdl0", true);  // both answers true: AWDL wins
  openOnInterface(b, "lo", true);
  controller_->refreshWirelessMenu();
  EXPECT_TRUE(coordinator_->peerUsesBluetooth(a));
  auto anna = rowNamed("Anna");
  auto ben = rowNamed("Ben");
  ASSERT_TRUE(anna && ben);
  EXPECT_EQ(anna->title(), "Anna — Authenticated · AWDL");
  EXPECT_EQ(ben->title(), "Ben — Authenticated · Bluetooth");

  openOnInterface(b, "wlan0");
  controller_->refreshWirelessMenu();
  EXPECT_EQ(rowNamed("Ben")->title(), "Ben — Authenticated") << "plain Wi-Fi has no marker";
}

TEST_F(HelperWirelessMenuRenderingTest, TwoAppsOfOneNameAreToldApartBySuffixes) {
  const Bytes first = identity({0x12, 0x34, 0x56}, 0x01);
  const Bytes second = identity({0x12, 0x34, 0x78}, 0x02);
  trust({first, second});
  name(first, "Sam’s iPad");
  name(second, "Sam’s iPad");
  controller_->refreshWirelessMenu();
  ASSERT_EQ(controller_->wirelessPeerItems().size(), 2u);
  EXPECT_EQ(controller_->wirelessPeerItems()[0]->title(), "Sam’s iPad · 12345601 — Offline");
  EXPECT_EQ(controller_->wirelessPeerItems()[1]->title(), "Sam’s iPad · 12347802 — Offline");
}

TEST_F(HelperWirelessMenuRenderingTest, EveryRefreshReplacesTheRowsRightAfterTheCancelRow) {
  trust({a, b});
  name(a, "Anna");
  name(b, "Ben");
  controller_->refreshWirelessMenu();
  controller_->refreshWirelessMenu();
  const auto& menu = *statusMenu_->menu();
  const auto cancel = menu.indexOf(*statusMenu_->wirelessCancelItem());
  ASSERT_EQ(controller_->wirelessPeerItems().size(), 2u);
  EXPECT_EQ(menu.indexOf(*controller_->wirelessPeerItems()[0]), cancel + 1);
  EXPECT_EQ(menu.indexOf(*controller_->wirelessPeerItems()[1]), cancel + 2);
  EXPECT_TRUE(menu.itemAt(static_cast<std::size_t>(cancel) + 3)->isSeparator());

  trust({b});
  controller_->refreshWirelessMenu();
  ASSERT_EQ(controller_->wirelessPeerItems().size(), 1u);
  EXPECT_EQ(menu.indexOf(*controller_->wirelessPeerItems()[0]), cancel + 1);
  EXPECT_EQ(wirelessPart(),
            "Enable Wireless\n"
            "Pair New Device… [hidden]\n"
            "Cancel Pairing [hidden]\n"
            "Ben — Offline\n"
            "  Use This Device\n"
            "  ---\n"
            "  Rename / Add Note…\n"
            "  Clear Note [disabled]\n"
            "  ---\n"
            "  Unpair\n");
}

TEST_F(HelperWirelessMenuRenderingTest, OneStateInEveryLanguage) {
  trust({a, b});
  name(a, "Anna");
  name(b, "Ben");
  enable();
  selectConfirmed(a);
  coordinator_->cableIdentityDidAuthenticate(route(1), a, "Anna");
  open(b);
  stateInputs_ = {false, false, false};
  statusMenu_->updateState();
  struct Case {
    std::string_view language;
    std::string expected;
  };
  const Case cases[] = {
      {"en",
       "Control Permission Required\n"
       "Disable Wireless\n"
       "Anna — Connected by Cable [on]\n"
       "  Selected [disabled] [on]\n"
       "  ---\n"
       "  Rename / Add Note…\n"
       "  Clear Note [disabled]\n"
       "  ---\n"
       "  Unpair\n"
       "Ben — Authenticated\n"
       "  Use This Device\n"},
      {"zh-Hans",
       "需要控制权限\n"
       "停用无线连接\n"
       "Anna — 有线已连接 [on]\n"
       "  已选中 [disabled] [on]\n"
       "  ---\n"
       "  重命名/添加备注…\n"
       "  清除备注 [disabled]\n"
       "  ---\n"
       "  取消配对\n"
       "Ben — 已验证\n"
       "  使用此设备\n"},
      {"zh-Hant",
       "需要控制權限\n"
       "停用無線連線\n"
       "Anna — 有線已連線 [on]\n"
       "  已選取 [disabled] [on]\n"
       "  ---\n"
       "  重新命名/加入備註…\n"
       "  清除備註 [disabled]\n"
       "  ---\n"
       "  取消配對\n"
       "Ben — 已驗證\n"
       "  使用此裝置\n"},
      {"ja",
       "制御の許可が必要です\n"
       "ワイヤレス接続を無効にする\n"
       "Anna — 有線接続中 [on]\n"
       "  選択中 [disabled] [on]\n"
       "  ---\n"
       "  名前／メモを変更…\n"
       "  メモを消去 [disabled]\n"
       "  ---\n"
       "  ペアリング解除\n"
       "Ben — 認証済み\n"
       "  このデバイスを使用\n"},
      {"ko",
       "제어 권한 필요\n"
       "무선 연결 끄기\n"
       "Anna — 유선 연결됨 [on]\n"
       "  선택됨 [disabled] [on]\n"
       "  ---\n"
       "  이름/메모 변경…\n"
       "  메모 지우기 [disabled]\n"
       "  ---\n"
       "  페어링 해제\n"
       "Ben — 인증됨\n"
       "  이 기기 사용\n"},
      {"es",
       "Se necesita permiso de control\n"
       "Desactivar conexión inalámbrica\n"
       "Anna — Conectado por cable [on]\n"
       "  Seleccionado [disabled] [on]\n"
       "  ---\n"
       "  Renombrar / añadir nota…\n"
       "  Borrar nota [disabled]\n"
       "  ---\n"
       "  Desenlazar\n"
       "Ben — Autenticado\n"
       "  Usar este dispositivo\n"},
      {"fr",
       "Autorisation de contrôle requise\n"
       "Désactiver la connexion sans fil\n"
       "Anna — Connecté par câble [on]\n"
       "  Sélectionné [disabled] [on]\n"
       "  ---\n"
       "  Renommer / ajouter une note…\n"
       "  Effacer la note [disabled]\n"
       "  ---\n"
       "  Dissocier\n"
       "Ben — Authentifié\n"
       "  Utiliser cet appareil\n"},
      {"de",
       "Steuerungsberechtigung erforderlich\n"
       "Drahtlose Verbindung deaktivieren\n"
       "Anna — Per Kabel verbunden [on]\n"
       "  Ausgewählt [disabled] [on]\n"
       "  ---\n"
       "  Umbenennen / Notiz…\n"
       "  Notiz löschen [disabled]\n"
       "  ---\n"
       "  Kopplung aufheben\n"
       "Ben — Authentifiziert\n"
       "  Dieses Gerät verwenden\n"},
      {"pt-BR",
       "Permissão de controle necessária\n"
       "Desativar conexão sem fio\n"
       "Anna — Conectado por cabo [on]\n"
       "  Selecionado [disabled] [on]\n"
       "  ---\n"
       "  Renomear / adicionar nota…\n"
       "  Limpar nota [disabled]\n"
       "  ---\n"
       "  Desemparelhar\n"
       "Ben — Autenticado\n"
       "  Usar este dispositivo\n"},
      {"it",
       "Autorizzazione al controllo necessaria\n"
       "Disattiva connessione wireless\n"
       "Anna — Connesso via cavo [on]\n"
       "  Selezionato [disabled] [on]\n"
       "  ---\n"
       "  Rinomina / aggiungi nota…\n"
       "  Cancella nota [disabled]\n"
       "  ---\n"
       "  Disabbina\n"
       "Ben — Autenticato\n"
       "  Usa questo dispositivo\n"},
      {"ar",
       "يلزم إذن التحكم\n"
       "إيقاف الاتصال اللاسلكي\n"
       "Anna — متصل عبر الكابل [on]\n"
       "  محدد [disabled] [on]\n"
       "  ---\n"
       "  إعادة تسمية / إضافة ملاحظة…\n"
       "  مسح الملاحظة [disabled]\n"
       "  ---\n"
       "  إلغاء الاقتران\n"
       "Ben — تم التحقق\n"
       "  استخدام هذا الجهاز\n"},
      {"ru",
       "Требуется разрешение на управление\n"
       "Выключить беспроводное подключение\n"
       "Anna — Подключено по кабелю [on]\n"
       "  Выбрано [disabled] [on]\n"
       "  ---\n"
       "  Переименовать / добавить заметку…\n"
       "  Удалить заметку [disabled]\n"
       "  ---\n"
       "  Разорвать пару\n"
       "Ben — Аутентифицировано\n"
       "  Использовать это устройство\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language));
    shell_.select(std::string(c.language));
    controller_->refreshWirelessMenu();
    // The state row, the toggle, the selected row with its submenu, the other row with its
    // select item.
    const auto& rows = controller_->wirelessPeerItems();
    ASSERT_EQ(rows.size(), 2u);
    std::string shown = statusMenu_->stateItem()->title() + "\n" + statusMenu_->wirelessToggleItem()->title() + "\n";
    renderItem(shown, *rows[0], 0);
    shown += rows[1]->title() + "\n";
    renderItem(shown, *rows[1]->submenu()->itemAt(0), 1);
    EXPECT_EQ(shown, c.expected);
  }
}

}  // namespace
}  // namespace lq::testing
