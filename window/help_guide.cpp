/*
 * Keeps the operator's usage guide as one UTF-8 raw string literal and hands it out as a shared
 * QString. GuideFiller in the help panel asks for it after the first paint and passes it to
 * setHtml(), so the text must stay within the HTML subset that Qt's rich text understands. Nothing
 * here is computed from the rest of the program: button names, addresses, ports, file names and
 * colours are typed into the text. A change to one of those elsewhere has to be repeated in the
 * literal by hand.
 */
#include "window/help_guide.h"

namespace korvane {

namespace {

// Button names, tab names and field labels below are the ones the window shows.
const char GUIDE_HTML[] = R"HTML(<html><head><style>
body { font-family: 'Microsoft YaHei', 'Segoe UI', sans-serif; font-size: 10pt; }
h1 { color: #1565C0; border-bottom: 2px solid #1565C0; padding-bottom: 4px; }
h2 { color: #2E7D32; margin-top: 16px; }
h3 { color: #E65100; margin-top: 12px; }
code { background: #F5F5F5; padding: 2px 6px; border-radius: 3px; font-family: Consolas; }
.step { margin-left: 16px; }
.note { background: #FFF9C4; padding: 8px; border-left: 4px solid #FFC107; margin: 8px 0; }
.tip { background: #E8F5E9; padding: 8px; border-left: 4px solid #4CAF50; margin: 8px 0; }
</style></head><body>

<h1>Korvane Production Tool v1.3 — 使用说明</h1>

<h2>1. 发现设备（🔍 Discover 标签页）</h2>
<div class="step">
<p>① 设备上电并接好网线，确保电脑与设备在<b>同一子网</b>。</p>
<p>② 切换到 <b>🔍 发现</b> 标签页。</p>
<p>③ 点击 <b>▶ 扫描</b> 开始连续扫描，约每 1.3 秒广播一次。</p>
<p>④ 设备按上电顺序依次出现，<b>#</b> 列即发现顺序。</p>
<p>⑤ <span style="background:#C8E6C9; padding:2px 6px;">在线 = 绿色</span>&nbsp;<span style="background:#FFCDD2; padding:2px 6px;">离线 = 红色</span></p>
<p>⑥ 设备离线后仍保留在列表中，重新上线后自动更新。</p>
<p>⑦ 点击 <b>■ 停止</b> 停止扫描；列表自动保存到 <code>scan_cache.json</code>，下次开始扫描时可选择恢复。</p>
<p>⑧ 点击 <b>清空</b> 清除所有结果（仅在停止扫描后可用）。</p>
<p>⑨ 选中一台设备，点击 <b>选中 → 连接</b>：</p>
<p>&nbsp;&nbsp;&nbsp;自动填入 IP 和端口并连接，同时切换到 <b>🏭 配置</b> 标签页。</p>
<p>⑩ 导出结果：<b>CSV</b> / <b>Excel</b> 保存为表格文件，<b>另存</b> 备份为 JSON（文件名以 .csv 结尾时为 CSV），</p>
<p>&nbsp;&nbsp;&nbsp;<b>打开</b> 写入程序目录下的 <code>scan_devices.csv</code> 并直接打开。</p>
</div>
<div class="note"><b>注意：</b>如果找不到设备，请检查 Windows 防火墙是否放行 UDP 端口 <code>8082</code> 和 <code>5000</code>。</div>

<h2>2. 手动连接设备（不用发现）</h2>
<div class="step">
<p>① 在顶部连接栏输入设备 IP（默认 <code>10.10.10.100</code>）和端口（<code>6000</code>）。</p>
<p>② 点击绿色的 <b>连接</b> 按钮。</p>
<p>③ 连接成功后状态变为绿色 <b>● 已连接</b>，自动查询配置，蓝色设备栏显示当前 MAC、IP 和端口。</p>
<p>④ 随时点击 <b>查询配置</b> 刷新设备信息。</p>
</div>

<h2>3. 单台配置（🏭 Provision 标签页 — Single Device）</h2>
<div class="step">
<p>① <b>批次</b>：批次号写入 PN（例如 <code>001</code>），并决定内部编号的字母（1→A … 26→Z）；</p>
<p>&nbsp;&nbsp;&nbsp;<b>序号</b> 为内部编号的序号。</p>
<p>② 勾选 <b>分配 MAC</b>（默认不勾选）后显示 <b>型号 (hex)</b>（例如 <code>01</code>）和 <b>MAC 序号</b>：</p>
<p>&nbsp;&nbsp;&nbsp;MAC 序号保证每台设备的 MAC 唯一；不勾选时 MAC 保持不变。</p>
<p>③ 勾选 <b>分配 IP</b>（默认不勾选）后输入目标 IP（例如 <code>10.10.10.101</code>），勾选时必须填写；不勾选时 IP 保持不变。</p>
<p>④ 预览行显示将要写入的 MAC 和 IP。</p>
<p>⑤ 点击绿色的 <b>写入设备</b> 按钮。</p>
<p>⑥ 工具依次完成：</p>
<p>&nbsp;&nbsp;&nbsp;读取当前配置 → 修改 MAC/IP → 写入 PN 和内部编号 → 更新台账 → 弹窗显示结果。</p>
<p>&nbsp;&nbsp;&nbsp;结果弹窗中勾选 <b>打印此设备的标签</b>，即可立即打印该设备的标签（打印机或 PDF 文件）。</p>
</div>
<div class="tip"><b>MAC 地址格式：</b><code>02:4B:MM:SS:SS:SS</code><br>02 = 本地管理地址 | 4B = 'K' (Korvane) | MM = Model 型号代码 | SS:SS:SS = 24 位 MAC Seq 序号</div>

<h2>4. 批量配置（Batch Provision）</h2>
<div class="step">
<p><b>基本参数：</b></p>
<p>① <b>起始序号</b>：本批第一台的 MAC 序号（也是内部编号的序号）。</p>
<p>② <b>数量</b>：本批设备台数（例如 <code>10</code>）。</p>
<p>③ <b>分配 MAC（自动递增）</b>：显示 <b>型号 (hex)</b>，MAC 逐台加 1。</p>
<p>④ <b>分配 IP（自动递增）</b>：输入起始 IP（例如 <code>10.10.10.101</code>），依次为 .101、.102、...；勾选时必须填写，预览行会提示空白或无效的起始 IP。</p>
<p>⑤ <b>批次</b>：写入 PN 的批次号，整批相同。</p>
<p>⑥ <b>工位:</b>（可选）本机在连接栏网段内有两个或更多网卡时显示，列出这些网卡（地址和名称）。每个勾选的网卡为一个工位，各接一台设备，</p>
<p>&nbsp;&nbsp;&nbsp;各工位同时写入、各自接续；序号按各工位取设备的先后依次分配，整批不重复。多工位须勾选 <b>自动接续（不弹窗）</b>。不勾选 = 逐台写入（与以往相同）。</p>
<p>&nbsp;&nbsp;&nbsp;每个工位需一个网卡（每个治具一个 USB 网卡，或交换机的一个 VLAN），设静态地址（如 <code>10.10.10.11</code>、<code>10.10.10.12</code>），不设网关。</p>
</div>
<div class="step">
<p>点击 <b>自动填充 (从记录)</b>：</p>
<p>① 读取台账中所有成功记录（状态 <code>OK</code>）的序号。</p>
<p>② 台账为空时从 1 开始。</p>
<p>③ 序号连续（例如 1~6）时，弹窗可选择从下一个序号（7）继续，或从 0 重新开始（忽略台账）。</p>
<p>④ 序号有缺口（例如 1,2,5,6,10）时，弹窗提供三个选择：</p>
<p>&nbsp;&nbsp;&nbsp;从最大序号 +1（11）继续，跳过缺口；</p>
<p>&nbsp;&nbsp;&nbsp;只填充缺失的序号（3,4,7,8,9），数量自动设为缺口数，不会重复已有序号；</p>
<p>&nbsp;&nbsp;&nbsp;从 0 重新开始。</p>
</div>
<div class="step">
<p><b>开始批量：</b></p>
<p>① 点击 <b>开始批量</b> 后弹出确认框，显示实际要使用的序号列表。</p>
<p>&nbsp;&nbsp;&nbsp;勾选 <b>每台成功后打印标签</b>（每次启动工具时不勾选）时，先选择打印机或 PDF 文件；</p>
<p>&nbsp;&nbsp;&nbsp;每台记录为 OK 后立即打印其标签（PDF 为整批一个文件）。打印失败不会中止批量，也不影响台账，结束时列出未打印的标签。</p>
<p>② 工具自动断开当前连接，逐台发现、连接并配置设备。</p>
<p>③ 每台完成后，按提示给下一台设备上电。</p>
<p>&nbsp;&nbsp;&nbsp;勾选 <b>自动接续（不弹窗）</b>（每次启动工具时不勾选，需分配 MAC 或 IP）时不再弹窗：界面大字和状态栏显示“请更换下一台设备 (n/N)”，换上下一台后，工具约每秒广播一次，在出厂地址连续两轮发现同一台新设备即开始写入；每台完成响一声，失败响三声（可取消 <b>提示音</b>）。失败的设备须先移走，工具才会接续下一台。</p>
<p>&nbsp;&nbsp;&nbsp;勾选了 <b>工位</b> 时，单台配置下方每个工位一个大字方块（代替进度文字和换机提示），显示工位号、网卡和状态：<span style="background:#EEEEEE; padding:2px 6px;">灰色 = 等待设备</span>&nbsp;<span style="background:#BBDEFB; padding:2px 6px;">蓝色 = 正在写入</span>&nbsp;<span style="background:#C8E6C9; padding:2px 6px;">绿色 = 完成（显示 MAC）</span>&nbsp;<span style="background:#FFCDD2; padding:2px 6px;">红色 = 失败（显示原因）</span>&nbsp;<span style="background:#FFF9C4; padding:2px 6px;">黄色 = 请移除上一台设备</span>；</p>
<p>&nbsp;&nbsp;&nbsp;哪个工位的方块变色，就去哪个工位换设备；日志每行注明工位，标签在每台完成时打印（日志和方块注明所属工位）。失败的设备须从它的工位移走，该工位才会接续，其他工位照常进行。</p>
<p>④ 进度条显示批量进度（多工位时统计所有工位），点击 <b>中止</b> 可随时停止（正在写入的设备写完并记录）。结束时列出每个工位和合计的成功、失败台数。</p>
<p>&nbsp;&nbsp;&nbsp;每台开始前工具都再检查一次台账（能否读取、磁盘空间等）；无法记录时批量停止，该设备不会收到任何数据。</p>
<p>&nbsp;&nbsp;&nbsp;弹出 <b>批量已停止</b> 时，框中写明原因和实际的成功、失败台数；之后的设备未被处理，也没有记录。</p>
<p>&nbsp;&nbsp;&nbsp;记录为 <code>SAVE_FAIL</code> 或 <code>WRITE_FAIL</code>（或 <code>VERIFY_FAIL</code>）的设备可能已持有新 MAC/IP：先单独放好，</p>
<p>&nbsp;&nbsp;&nbsp;单独上电后用 <b>▶ 扫描</b> 或 <b>查询配置</b> 查看：已是该行的新 MAC 时，在单台配置中按该行的内部编号和 MAC 序号再 <b>写入设备</b> 一次</p>
<p>&nbsp;&nbsp;&nbsp;（新的 OK 记录取代失败记录；否则自动填充会把这个序号再分给别的设备）；仍是出厂 MAC 时，按新设备重新配置即可。</p>
<p>&nbsp;&nbsp;&nbsp;然后点击 <b>自动填充 (从记录)</b>，继续其余设备。</p>
</div>
<div class="note"><b>批量流程：</b>所有设备出厂 IP 均为 <code>10.10.10.100</code>，因此每配置完一台再给下一台上电；工具通过 UDP 广播自动发现新设备。已由本批写入的设备（新 MAC，或只分配 IP 时的新 IP）仍上电时会被跳过，不会重复写入；同时发现多台未写入设备时不写入任何一台，请只保留一台上电。多工位时每个工位（每个网卡）各接一台。</div>

<h2>5. 查看台账（📋 Ledger 标签页）</h2>
<div class="step">
<p>① 单台或批量配置完成后，台账自动刷新。</p>
<p>② 点击 <b>刷新</b> 重新加载台账。</p>
<p>③ 行颜色：<span style="background:#C8E6C9; padding:2px 8px;">绿色 = OK</span>&nbsp;<span style="background:#FFCDD2; padding:2px 8px;">红色 = FAIL</span>&nbsp;<span style="background:#FFF9C4; padding:2px 8px;">黄色 = WARN</span></p>
<p>④ 表格显示最近 200 条记录，单元格只读；拖动列标题可调整列的显示顺序。</p>
<p>⑤ 选中行后点击 <b>删除选中</b>，确认后删除这些记录。</p>
<p>&nbsp;&nbsp;&nbsp;选中行后点击 <b>打印标签</b>：打印预览后打印，或保存为 PDF（<code>labels_年月日_时分秒.pdf</code>）。</p>
<p>&nbsp;&nbsp;&nbsp;状态不是 OK 的记录确认后才打印，标签上印出其状态。标签为 50 × 30 mm，二维码内容如</p>
<p>&nbsp;&nbsp;&nbsp;<code>MAC=02:4B:01:00:00:2A;PN=KV-R20-202605-001;SN=A-0042;IP=10.10.10.101;DATE=2026-05-14</code>。</p>
<p>⑥ 点击 <b>打开 CSV 文件</b> 用表格软件打开台账文件。</p>
<p>⑦ 点击 <b>清空全部</b>，再次确认后删除所有记录。</p>
</div>
<div class="tip"><b>台账字段说明：</b><br>
<code>时间</code> 写入时间（月-日 时:分:秒）<br>
<code>IP</code> 连接设备时使用的地址<br>
<code>MAC</code> 写入的 MAC；未分配 MAC 时为设备原 MAC，无法取得时为 (unchanged) 或 (未修改)<br>
<code>新IP</code> 新分配的 IP（未分配时为空）<br>
<code>PN</code> 产品料号，整批相同<br>
<code>内部编号</code> 批次字母-序号，例如 A-0001<br>
<code>固件版本</code> 批量配置时发现的固件版本<br>
<code>状态</code> 每台设备的结果：<br>
<table cellspacing="0" cellpadding="2">
<tr><td><code>OK</code></td><td>绿色</td><td>写入成功（批量：已保存并回读校验），PN 和内部编号已写入；或只写入产品信息</td></tr>
<tr><td><code>VERIFY_WARN</code></td><td>黄色</td><td>已写入并保存，但回读的 MAC 与写入的不同，请检查设备</td></tr>
<tr><td><code>DISCOVER_FAIL</code></td><td>红色</td><td>广播未发现设备，未发送任何数据</td></tr>
<tr><td><code>CONNECT_FAIL</code></td><td>红色</td><td>发现了设备，但 TCP 连接失败，设备未改变</td></tr>
<tr><td><code>READ_FAIL</code></td><td>红色</td><td>无法读取设备配置，设备未改变；设备无应答时批量停止</td></tr>
<tr><td><code>SUBNET_ERR</code></td><td>无颜色</td><td>新 IP 与网关不在同一子网，未写入</td></tr>
<tr><td><code>WRITE_FAIL</code></td><td>红色</td><td>设备拒绝写入（设备未改变）；批量中无应答时批量停止，设备可能已持有新 MAC/IP</td></tr>
<tr><td><code>SAVE_FAIL</code></td><td>红色</td><td>已写入，但保存到 Flash 无应答：批量停止，设备可能已持有新 MAC/IP</td></tr>
<tr><td><code>VERIFY_FAIL</code></td><td>红色</td><td>已写入并保存，但回读无应答：批量停止，设备可能已持有新 MAC/IP</td></tr>
</table>
顶部的“总计 / 成功”只统计表中显示的记录（最近 200 条），成功 = 状态恰为 OK；自动填充只采用 OK 记录的序号。</div>

<h2>6. 常见问题</h2>
<h3>Q: 连接超时怎么办？</h3>
<p class="step">检查网线、IP 地址以及设备是否上电；可用 <code>ping 10.10.10.100</code> 测试连通性。</p>
<h3>Q: 发现扫描找不到设备？</h3>
<p class="step">① 电脑与设备需在同一子网（10.10.10.x）；<br>② 关闭 Windows 防火墙，或放行 UDP 端口 8082 和 5000；<br>③ 部分路由器会隔离 Wi-Fi 广播，建议使用有线连接。</p>
<h3>Q: 写入失败？</h3>
<p class="step">设备固件需支持 <code>NET_CONFIG_SET (0x31)</code> 命令；详细错误见日志面板。日志第一行是程序的版本（和源码版本），报告问题时请一并提供。</p>
<h3>Q: 台账文件在哪？</h3>
<p class="step">在工具所在目录下的 <code>mac_ledger.csv</code>，可用 Excel 等表格软件打开。</p>
<h3>Q: Assign MAC 和 Assign IP 有什么区别？</h3>
<p class="step">两者相互独立，可自由组合：只改 MAC、只改 IP、两者都改，或都不改；都不改时只写入产品信息（PN 和内部编号），不修改网络配置。</p>
<h3>Q: mac_seq 和设备的 Serial Number 有什么区别？</h3>
<p class="step">MAC 序号是本工具自己的递增编号（0、1、2 ……），用来生成 MAC；设备的 Serial Number 是设备固件根据 MAC 生成的标识（例如 <code>024B-0100-0001</code>）。两者没有关系。</p>
<h3>Q: 扫描和批量配置能同时用吗？</h3>
<p class="step">不能同时进行。开始批量时会自动停止正在运行的扫描（两者都使用 UDP 端口 8082）；批量结束后可重新开始扫描，之前发现的设备仍保留在列表中。</p>

<h2>v1.3 更新内容</h2>
<div class="step">
<p>• <b>持续扫描</b>：<b>▶ 扫描</b> / <b>■ 停止</b> / <b>清空</b> 按钮取代单次扫描。</p>
<p>• <b>上电排序</b>：设备按首次发现的顺序排列（<b>#</b> 列），与上电顺序一致。</p>
<p>• <b>在线状态</b>：实时显示在线（绿色）和离线（红色）。</p>
<p>• <b>记录保留</b>：设备离线后行仍保留，重新上线后自动更新。</p>
<p>• <b>去重机制</b>：按 MAC 区分设备，停止后再次扫描不会产生重复行。</p>
<p>• <b>导出功能</b>：扫描结果可保存为 CSV，或直接用表格软件打开。</p>
<p>• <b>列顺序拖拽</b>：可拖动列标题调整列的顺序（列宽按内容自动适应）。</p>
<p>• <b>精简列</b>：去掉端口列，首次/最后发现时间合并为一列“发现时间”。</p>
<p>• <b>稳定性</b>：批量过程中设备离线不再导致程序退出，改为记录日志。</p>
</div>

</body></html>)HTML";

}  // namespace

// Several passages of the text mirror code and have to move with it. The ledger colours #C8E6C9,
// #FFCDD2 and #FFF9C4 are those of ledger_status_color(), and its matching explains the status
// table: SUBNET_ERR contains neither FAIL nor WARN, so it is listed without a colour, while
// VERIFY_WARN is yellow. The one beep for a finished unit and three for a failed one follow
// HandsFreeControls::unit_ended() and FAIL_BEEPS. A new status containing FAIL turns red in the
// ledger by itself, but its table row must be added here.
const QString &help_guide_html() {
    // Built on the first call and kept until the program ends, so later calls pay no second
    // conversion; C++ also guarantees that concurrent first calls build it once. fromUtf8() reads
    // the bytes up to the terminating zero, so the literal has to be compiled to UTF-8 bytes.
    // Bytes that are not valid UTF-8 become replacement characters and raise no error, so a wrong
    // encoding shows only on screen. Lengths differ between the two forms: the arrow → takes three
    // bytes but one QChar, and the magnifier 🔍 four bytes but two QChars.
    static const QString html = QString::fromUtf8(GUIDE_HTML);
    // The reference stays valid because html is static; with an ordinary local it would dangle as
    // soon as the function returned. Callers may keep it without copying and cannot change the
    // shared text through it. The text goes out exactly as typed, with no placeholders filled in.
    // When editing the literal, keep the sequence of a closing parenthesis, HTML and a double
    // quote out of the text, because it ends the raw string; ordinary quotes and backslashes need
    // no escaping.
    return html;
}

}  // namespace korvane
