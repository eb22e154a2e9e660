// Fixture story: every game function of the scenario language at least once.
// Played with the choices 2,1: the hill, then the first of the second menu.
	var
	  visits: Integer;
	  answer: Integer;
	  ratio: Double;
	  note: String;
	  __plays: Integer;
	  _scratch_: Integer;
	begin
	init('ALL:$FF101010');
	dummyproc();
	title('Fixture Story');
	deficon('', 'icon_default.png');
	deficon('Mika', 'icon_mika.png');
	deficon('Old', 'icon_default.png');
	deficon('Old', '');
	defsyssound('OnMouseOver', 'OnMouseOver.wav');
	defsyssound('OnClick', 'OnClick.wav');
	defitem('item_key.png', 'key', 'A small brass key.');
	defitem('item_map.png', 'map', 'A folded map.');
	automsgwin('ENABLE');
	uimenuvisible(false);
	__plays := __plays + 1;
	_scratch_ := 7;
	ratio := 0.5;
	setplace('harbour');
	settime('2026/03/01 18:30:00');
	back('bg_room.png');
	bgm('bgm_theme.wav');
	gameready();
	uimenuvisible(true);
	showmsgwin('');
The story begins.
	backf('bg_street.jpg', 'DISSOLVE:0.2');
	char1('ch_mika.png');
Mika「Good morning.」v_mika_001.wav
	char2('ch_ren.png');
	char3('ch_old.png');
Ren「Morning.」:v_ren_001.wav
	backf('bg_room.png', 'BLIND');
	backf('bg_street.jpg', 'CIRCLE:0.3');
	backf('bg_room.png', 'BLUR:0.1');
	backf('bg_street.jpg', 'FADE:0.5');
	backmat('$FF2040A0');
	backmatf('claWhite', 'none');
	backmatf('$FF000000', 'FADE:0.2');
	sideimage('side_mika.png');
	animelayer(true, 'anim_sparkle.png', ' 16x16,0.5,1,0 ');
The sparkles dance.
	animelayer(false, '', '');
	sound('se_door.wav');
	qsound('se_step.wav');
	dsound('se_bell.wav', 0.25);
	volume('BGM', -6);
	wait(0.05);
	wait(-1);
	getitem('key');
	getitemf('map', 2);
	getitemf('ghost', 1);
	getitemf('key', 0);
	useitemf('map', 1);
	useitemf('map', 0);
	useitem('key');
	if hasitem('map') and not hasitem('key') then visits := visits + 10;
	if (getrealweek() >= 1) and (getrealweek() <= 7) and (getrealmonth() >= 1) and (getrealmonth() <= 12) then visits := visits + 1;
	if (getrealday() >= 1) and (getrealday() <= 31) and (getrealyear() >= 2000) and (getrealweekof() >= 1) and (getrealweekof() <= 6) then visits := visits + 1;
	if isrealam() <> isrealpm() then visits := visits + 1;
	if isleapyear(2024) and isleapyear(2000) and not isleapyear(1900) and not isleapyear(2026) then visits := visits + 1;
	echo('visits ' + IntToStr(visits));
	crossroads:
Mika「Where to?」v_mika_002.wav
	answer := menus(['The harbour', '', 'The hill']);
	if answer = 3 then goto hill;
	note := 'harbour';
	setplace('pier');
	goto together;
	hill:
	note := 'hill';
	setplace('hilltop');
	settime('2026/03/02 07:15:00');
	char1('clear');
	char2('');
	flushlocalimagetrace();
	backf('bg_street.jpg', 'FADE:0.1');
Ren「The view from the hill.」v_ren_002.wav
	together:
	answer := menusf(['Stay=wait', 'Go' + #10 + 'on'], 40);
	if answer = 1 then note := note + '+stay';
	showloadpanel();
	showcgmode('bg_room.png');
	closemsgwin('LOCK');
	showmsgwin('LOCK');
	cleanitems();
	getitem('key');
	getitemf('map', 3);
	useitemf('map', 5);
	bgmf('bgm_theme.wav', 0.5);
	bgmf('', 0.5);
	init('VARS');
	init(':bg_room.png');
「灯台の明かりが見えた。」
	closemsgwin('');
	char3('c');
	endingroll('staffroll.png', 'bgm_end.wav');
	backmatf('$FF000000', 'FADE');
	showmsgwin('');
The end.
	end.
