// 灯台の手紙 ― Vesk のデモストーリー
// タブで始まる行はスクリプト、それ以外の行は本文です。話者の台詞はかぎかっこで囲み、後ろにボイスのファイル名を書きます。
	begin
	init('ALL:$FF000000');
	title('灯台の手紙');
	deficon('', 'icon_default.png');
	deficon('_NotFound_', 'icon_default.png');
	deficon('ハル', 'icon_haru.png');
	deficon('ミオ', 'icon_mio.png');
	defsyssound('OnMouseOver', 'OnMouseOver.wav');
	defsyssound('OnClick', 'OnClick.wav');
	defitem('item_letter.png', '古い手紙', '灯台守が残した手紙。宛名は『明かりを継ぐ人へ』。');
	defitem('item_shell.png', '桜色の貝殻', 'ミオが朝の浜で拾った貝殻。光にかざすと、うっすら透ける。');
	automsgwin('ENABLE');
	backf('bg_harbor.jpg', 'FADE:1.5');
	bgmf('bgm_harbor.ogg', 2.0);
	gameready();
	settime('2026/10/03 17:40:00');
	setplace('港町');
	showmsgwin('');
港町に、冷たい潮風が吹いていた。
夕暮れの空の下で、岬の灯台だけが黒く立っている。
	char1('ch_haru.png');
ハル「ミオ、見てくれ。灯台の明かりが、今夜も消えたままだ」v_haru_001.ogg
	char2('ch_mio.png');
ミオ「本当だ……。灯台守のおじいさん、どうしたんだろう」v_mio_001.ogg
	sound('se_door.wav');
	wait(0.5);
倉庫の扉がきしんで開いた。足もとに、一通の古い手紙が落ちている。
	getitem('古い手紙');
ハル「宛名は……『明かりを継ぐ人へ』だって」:v_haru_002.ogg
	crossroads:
ミオ「ねえ、どうする？」v_mio_002.ogg
	if menus(['灯台へ行ってみる', '港で帰りを待つ']) = 1 then goto to_lighthouse;
	goto at_harbor;
	to_lighthouse:
	char1('clear');
	char2('clear');
	backf('bg_lighthouse.jpg', 'DISSOLVE:1.5');
	bgmf('bgm_slope.ogg', 1.5);
	setplace('岬の灯台');
岬への坂道をのぼると、灯台の扉は少しだけ開いていた。
	char1('ch_haru.png');
ハル「おじいさん！　いますか！」v_haru_003.ogg
灯台守「……おお、来てくれたか。手紙を読んでくれたんだね」v_keeper_001.ogg
	useitem('古い手紙');
灯台守「わしはもう、あの階段をのぼれない。明かりを頼めるかい」v_keeper_002.ogg
	char2('ch_mio_smile.png');
ミオ「まかせてください。ハル、行こう！」v_mio_003.ogg
	bgmf('bgm_harbor.ogg', 2.0);
	goto lights_on;
	at_harbor:
	char1('clear');
	backf('bg_harbor_night.jpg', 'BLIND:1.5');
日が沈み、港はすっかり暗くなった。
ミオ「……やっぱり、待っているだけじゃだめだよね」v_mio_004.ogg
	char1('ch_haru.png');
ハル「ああ。あの手紙は、おれたちに宛てたものなんだ」v_haru_004.ogg
ふたりは灯台へ走った。灯台守は、入口で静かに笑っていた。
灯台守「よく来たね。さあ、明かりを継いでおくれ」v_keeper_003.ogg
	lights_on:
	settime('2026/10/03 19:20:00');
	setplace('岬の灯台');
	char1('clear');
	char2('clear');
	backf('cg_lighthouse_light.jpg', 'CIRCLE:2');
らせん階段の上で、ふたりはランプに火を入れた。
ミオ「最初の光は、どこへ向けようか」v_mio_006.ogg
	if menus(['港の船へ', '遠くの海へ']) = 1 then goto to_ships;
光の帯が、夜の海をゆっくりと撫でていく。
	goto light_done;
	to_ships:
光の帯が、港に帰る船をやさしく照らしていく。
	light_done:
	char1('ch_haru_smile.png');
ハル「……きれいだな」v_haru_005.ogg
	char2('ch_mio_smile.png');
ミオ「うん。明日も、あさっても、ここで灯そう」v_mio_005.ogg
	char1('clear');
	char2('clear');
	settime('2026/10/04 06:15:00');
	setplace('朝の浜');
	backf('cg_morning.jpg', 'FADE:2');
夜が明けた。灯台の明かりは、朝日の中でそっと休んでいる。
	char2('ch_mio.png');
ミオ「ハル、これ。浜で拾ったの。灯台のお守りにしよう」v_mio_007.ogg
	getitem('桜色の貝殻');
	char1('ch_haru_smile.png');
ハル「ありがとう。……なんだか、照れるな」v_haru_006.ogg
	char2('ch_mio_smile.png');
ミオ「ふふ。今夜も、いっしょに灯そうね」v_mio_008.ogg
	the_end:
	closemsgwin('');
	char1('clear');
	char2('clear');
	endingroll('staffroll.png', 'bgm_ending.ogg');
	backmatf('$FF000000', 'FADE');
	showmsgwin('');
― おわり ―
	showcgmode('GALLERYBACK.png');
ギャラリーを閉じました。遊んでくれて、ありがとう。
	end.
