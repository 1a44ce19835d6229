extends SceneTree
# Godot 3's side of the engine tests, run as `godot3 --path PROJECT -s check.gd` with
# SPRITE (a folder of the project), ORIGIN_X, ORIGIN_Y, FRAMES_PER_DIRECTION, CELL_W and
# CELL_H in the environment: plays each animation of SPRITE/sheet.tres on a centred
# AnimatedSprite in a viewport, the node's position on (M + origin), and compares every
# frame drawn with the PNG frame at (M, M), nothing drawn around it. Prints a line a frame
# that is off and "N frames compared, N off".
const M = 8

func _init():
	call_deferred("run")

func env(name):
	return int(OS.get_environment(name))

func run():
	var folder = "res://" + OS.get_environment("SPRITE")
	var ox = env("ORIGIN_X")
	var oy = env("ORIGIN_Y")
	var per = env("FRAMES_PER_DIRECTION")
	var size = Vector2(env("CELL_W") + 2 * M, env("CELL_H") + 2 * M)
	var frames = load(folder + "/sheet.tres")
	if not (frames is SpriteFrames):
		print("FAILED: ", folder, "/sheet.tres is no SpriteFrames")
		quit()
		return
	var view = Viewport.new()
	view.size = size
	view.transparent_bg = true
	view.usage = Viewport.USAGE_2D
	view.render_target_update_mode = Viewport.UPDATE_ALWAYS
	get_root().add_child(view)
	var sprite = AnimatedSprite.new()
	sprite.frames = frames
	sprite.position = Vector2(M + ox, M + oy)
	view.add_child(sprite)
	# the viewport's first frames are drawn before the sprite is in it
	for i in range(4):
		yield(self, "idle_frame")
	var compared = 0
	var off = 0
	var direction = 0
	for animation in frames.get_animation_names():
		if not frames.get_animation_loop(animation):
			print("FAILED: ", animation, " does not loop")
			off += 1
		sprite.play(animation)
		for f in range(frames.get_frame_count(animation)):
			sprite.frame = f
			yield(self, "idle_frame")
			yield(self, "idle_frame")
			var got = view.get_texture().get_data()
			got.flip_y()
			got.lock()
			var want = Image.new()
			want.load(folder + "/out-%03d.png" % (direction * per + f))
			want.lock()
			var wrong = 0
			for y in range(int(size.y)):
				for x in range(int(size.x)):
					var g = got.get_pixel(x, y)
					var w = Color(0, 0, 0, 0)
					if x >= M and y >= M and x - M < want.get_width() and y - M < want.get_height():
						w = want.get_pixel(x - M, y - M)
					if not ((g.a8 == 0 and w.a8 == 0) or (g.r8 == w.r8 and g.g8 == w.g8 and g.b8 == w.b8 and g.a8 == w.a8)):
						wrong += 1
			compared += 1
			if wrong > 0:
				print("FAILED: ", animation, " frame ", f, ": ", wrong, " pixels off")
				off += 1
		direction += 1
	print(compared, " frames compared, ", off, " off")
	quit()
