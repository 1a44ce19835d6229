// The engines' side of run.mjs: window.check(engine, atlases, renderer) loads every atlas
// in PixiJS or Phaser as a game does, plays each animation frame by frame with the
// sprite's position on pixel (M + origin), and returns the problems found: each frame
// drawn must be the exported PNG frame at (M, M), with nothing drawn around it.
'use strict';

const M = 8;

// The RGBA pixels of a PNG, as the file holds them.
async function pngPixels(url) {
  const blob = await (await fetch(url)).blob();
  const bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const g = canvas.getContext('2d');
  g.drawImage(bitmap, 0, 0);
  return g.getImageData(0, 0, bitmap.width, bitmap.height);
}

// The first pixel of `got` (width x height, RGBA) that is not the frame at (M, M) on a
// transparent ground, as a problem; none when all are. Pixels of alpha 0 are alike
// whatever their colour.
function compare(got, width, height, want, name) {
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const fx = x - M, fy = y - M;
      const inside = fx >= 0 && fy >= 0 && fx < want.width && fy < want.height;
      const w = inside ? want.data.slice(4 * (fy * want.width + fx), 4 * (fy * want.width + fx) + 4) : [0, 0, 0, 0];
      const g = got.slice(4 * (y * width + x), 4 * (y * width + x) + 4);
      const same = (w[3] === 0 && g[3] === 0) || [0, 1, 2, 3].every((c) => w[c] === g[c]);
      if (!same) {
        return [`${name}: pixel (${fx}, ${fy}) of the cell is ${[...g]} instead of ${[...w]}` + drawn(got, width, height)];
      }
    }
  }
  return [];
}

// Where anything was drawn, for the line of a frame that is not as it should be.
function drawn(got, width, height) {
  let left = width, right = -1, top = height, bottom = -1;
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      if (got[4 * (y * width + x) + 3] !== 0) {
        left = Math.min(left, x - M);
        right = Math.max(right, x - M);
        top = Math.min(top, y - M);
        bottom = Math.max(bottom, y - M);
      }
    }
  }
  return right < 0 ? ' (nothing drawn)' : ` (drawn from (${left}, ${top}) to (${right}, ${bottom}))`;
}

// The view: the largest cell and M pixels around it, rounded up to even sides (Phaser's
// camera, centred on a view of odd sides, draws everything a pixel off).
function viewSize(atlases) {
  const even = (n) => n + (n % 2);
  return {
    width: even(Math.max(...atlases.map((a) => a.cell.w)) + 2 * M),
    height: even(Math.max(...atlases.map((a) => a.cell.h)) + 2 * M),
  };
}

async function expectedFrames(atlases) {
  const want = new Map();
  for (const a of atlases) {
    for (const [name, f] of Object.entries(a.frames)) {
      want.set(a.url + name, await pngPixels(a.url + f.png));
    }
  }
  return want;
}

// ---- PixiJS ----

async function checkPixi(atlases) {
  const problems = [];
  const { width, height } = viewSize(atlases);
  const want = await expectedFrames(atlases);
  const app = new PIXI.Application();
  await app.init({ width, height, backgroundAlpha: 0, preference: 'webgl', antialias: false });
  document.body.appendChild(app.canvas);
  // every sprite's atlas loaded side by side: their frames' names must not collide
  const sheets = await Promise.all(atlases.map((a) => PIXI.Assets.load(a.url + a.jsons[0])));
  for (const [k, a] of atlases.entries()) {
    const all = [sheets[k], ...(sheets[k].linkedSheets || [])];
    if (all.length !== a.jsons.length) {
      problems.push(`${a.url}: PixiJS loaded ${all.length} sheets of ${a.jsons.length}`);
    }
    for (const [animation, names] of Object.entries(a.animations)) {
      // the animation as the atlas gives it, over the sheets that hold its frames
      const textures = all.flatMap((s) => s.animations[animation] || []);
      if (textures.length !== names.length) {
        problems.push(`${animation}: ${textures.length} textures for ${names.length} frames`);
        continue;
      }
      names.forEach((name, i) => {
        if (PIXI.Texture.from(name) !== textures[i]) {
          problems.push(`${animation}: frame ${i} is not the texture named ${name}`);
        }
      });
      const frames = textures.map((texture, i) => ({ texture, time: a.frames[names[i]].duration }));
      const sprite = new PIXI.AnimatedSprite(frames, false);
      sprite.position.set(M + a.origin.x, M + a.origin.y);
      const root = new PIXI.Container();
      root.addChild(sprite);
      sprite.play();
      for (let i = 0; i < names.length; ++i) {
        if (sprite.currentFrame !== i) {
          problems.push(`${animation}: frame ${sprite.currentFrame} plays where ${i} should`);
          break;
        }
        const target = PIXI.RenderTexture.create({ width, height });
        app.renderer.render({ container: root, target, clearColor: [0, 0, 0, 0] });
        const got = app.renderer.extract.pixels(target);
        problems.push(...compare(got.pixels, got.width, got.height, want.get(a.url + names[i]), names[i]));
        target.destroy(true);
        // the ticker's time of one frame's duration (deltaTime counts frames at 60 a second)
        const ms = a.frames[names[i]].duration;
        sprite.update({ deltaTime: (ms * 60) / 1000, deltaMS: ms, elapsedMS: ms });
      }
      if (sprite.currentFrame !== 0) {
        problems.push(`${animation}: frame ${sprite.currentFrame} after the last instead of 0 (loop)`);
      }
      root.destroy({ children: true });
    }
  }
  app.destroy(true);
  return problems;
}

// ---- Phaser ----

function checkPhaser(atlases, renderer) {
  return new Promise((resolve) => {
    const problems = [];
    const { width, height } = viewSize(atlases);
    const key = (a, j) => `${a.sprite}#${j}`;
    const frameKey = (a, name) => key(a, a.jsons.indexOf(a.frames[name].json));
    const jobs = [];
    let want;
    const grab = document.createElement('canvas');
    grab.width = width;
    grab.height = height;
    const grabbed = grab.getContext('2d', { willReadFrequently: true });
    class Play extends Phaser.Scene {
      preload() {
        for (const a of atlases) {
          a.jsons.forEach((json, j) => {
            this.load.atlas(key(a, j), a.url + a.images[j], a.url + json);
            this.load.json(`${key(a, j)}.json`, a.url + json);
          });
        }
      }
      create() {
        // each direction's animation from the atlases' own lists, over their sheets
        for (const a of atlases) {
          const lists = {};
          a.jsons.forEach((json, j) => {
            for (const [animation, names] of Object.entries(this.cache.json.get(`${key(a, j)}.json`).animations)) {
              (lists[animation] ||= []).push(...names.map((frame) => ({ key: key(a, j), frame })));
            }
          });
          for (const [animation, frames] of Object.entries(lists)) {
            const names = frames.map((f) => f.frame);
            if (names.join() !== a.animations[animation].join()) {
              problems.push(`${animation}: Phaser's lists hold ${names.join()}`);
            }
            this.anims.create({ key: animation, frames, frameRate: 1000 / a.frames[names[0]].duration, repeat: -1 });
            jobs.push({ a, animation, names });
          }
        }
        let job = 0, frame = 0;
        const sprite = this.add.sprite(0, 0, frameKey(jobs[0].a, jobs[0].names[0]), jobs[0].names[0]);
        const start = () => {
          sprite.setPosition(M + jobs[job].a.origin.x, M + jobs[job].a.origin.y);
          sprite.play(jobs[job].animation);
          sprite.anims.pause();
        };
        start();
        // the first steps of a game draw before the scene's objects are in place
        let settle = 2;
        this.game.events.on('postrender', () => {
          if (job >= jobs.length || settle-- > 0) {
            return;
          }
          const { a, animation, names } = jobs[job];
          if (sprite.frame.name !== names[frame]) {
            problems.push(`${animation}: ${sprite.frame.name} shown where ${names[frame]} should be`);
          }
          grabbed.clearRect(0, 0, width, height);
          grabbed.drawImage(this.game.canvas, 0, 0);
          const got = grabbed.getImageData(0, 0, width, height).data;
          problems.push(...compare(got, width, height, want.get(a.url + names[frame]), names[frame]));
          if (++frame < names.length) {
            sprite.anims.nextFrame();
            return;
          }
          frame = 0;
          if (++job < jobs.length) {
            start();
            return;
          }
          this.game.destroy(true);
          resolve(problems);
        });
      }
    }
    expectedFrames(atlases).then((frames) => {
      want = frames;
      new Phaser.Game({
        type: Phaser[renderer],
        width,
        height,
        transparent: true,
        // nearest filtering, as pixelArt has it, without its roundPixels: the positions are
        // whole pixels already, and with roundPixels Phaser's Canvas renderer draws each
        // frame half a pixel wider and taller, a fringe along the drawn edges
        antialias: false,
        banner: false,
        audio: { noAudio: true },
        render: { preserveDrawingBuffer: true },
        scene: Play,
      });
    });
  });
}

window.check = (engine, atlases, renderer) =>
  engine === 'pixi' ? checkPixi(atlases) : checkPhaser(atlases, renderer);
