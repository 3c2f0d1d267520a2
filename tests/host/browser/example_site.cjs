// Drives the example site in headless Chromium: the query form and its
// table, a report page and its Next button, an added record found again by
// a query, and a non-ASCII name found through a form the gateway wrote;
// then a page of another origin that tries to delete orders through the
// browser, and finds them all still there. Every page visited has its
// images and style sheet loaded, and the gateway's table fits a phone's
// width. With VELTRO_SCREENSHOTS set, the main pages are saved as PNG files
// in SCREENSHOT_DIR (the docs' pictures); they are never compared.
// Usage: node example_site.cjs BASE_URL ATTACK_PAGE_URL [SCREENSHOT_DIR]
'use strict';
const { chromium } = require('playwright-core');

const base = process.argv[2];
const attack = process.argv[3];
const shots = process.env.VELTRO_SCREENSHOTS ? process.argv[4] : null;
let failures = 0;

async function screenshot(page, name) {
  if (shots) await page.screenshot({ path: shots + '/' + name + '.png', fullPage: true });
}

function check(condition, what, detail) {
  if (condition) {
    console.log('ok   ' + what);
  } else {
    failures++;
    console.log('FAIL ' + what + (detail === undefined ? '' : ': ' + JSON.stringify(detail)));
  }
}

// The rows of the page's tables as arrays of cell texts, header cells left out.
function tableRows(page, selector) {
  return page.$$eval(selector + ' tr', (rows) =>
    rows.map((row) => Array.from(row.querySelectorAll('td')).map((td) => td.textContent.trim())));
}

// The rows of the gateway's plain table that hold records: one cell per
// column, the first an order number.
async function orderRows(page) {
  const rows = await tableRows(page, 'table[border]');
  return rows.filter((cells) => cells.length === 7 && /^\d+$/.test(cells[0]));
}

async function submit(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

// Every image of the page shown (none broken, none without an address) and
// its style sheets read.
async function checkLoaded(page, what) {
  await page.waitForLoadState('load');
  const broken = await page.$$eval('img', (images) =>
    images.filter((img) => !img.getAttribute('src') || !img.complete || img.naturalWidth === 0)
      .map((img) => img.outerHTML));
  check(broken.length === 0, what + ': every image is shown', broken);
  const sheets = await page.$$eval('link[rel=stylesheet]', (links) =>
    links.map((link) => link.sheet !== null && link.sheet.cssRules.length > 0));
  check(sheets.length >= 1 && sheets.every((ok) => ok), what + ': its style sheet is read', sheets);
  // A table's box ends where its cells do: no frame or border past them.
  const loose = await page.$$eval('table', (tables) =>
    tables.map((table) => {
      const rows = Array.from(table.rows).map((row) => row.getBoundingClientRect().width);
      return { box: table.getBoundingClientRect().width, cells: Math.max(0, ...rows) };
    }).filter((t) => t.cells > 0 && t.box > t.cells + 1));
  check(loose.length === 0, what + ': every table is as wide as its cells', loose);
}

async function query(page, where) {
  await page.goto(base + '/query.html');
  await page.fill('#where', where);
  await page.selectOption('#orderby', 'OrderID');
  await submit(page, '#query input[type=submit]');
  return orderRows(page);
}

(async () => {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox'],
  });
  try {
    const page = await browser.newPage();

    await page.goto(base + '/');
    await screenshot(page, 'index');
    const links = await page.$$eval('ul a', (as) => as.map((a) => a.getAttribute('href')));
    check(links.length >= 7, 'the index links to every example page', links);
    for (const link of links) {
      const response = await page.goto(base + link);
      check(response.ok(), 'page ' + link + ' loads', response.status());
      await checkLoaded(page, 'page ' + link);
    }

    const south = await query(page, "Region = 'South'");
    check(
      JSON.stringify(south.map((cells) => cells[1])) ===
        JSON.stringify(['Grace Hopper', 'Barbara Liskov', 'Margaret Hamilton', 'Sophie Wilson']),
      'the query form gives the southern orders in order',
      south);
    check(south.every((cells) => cells[2] === 'South'), 'every row is of that region', south);
    await checkLoaded(page, 'the query\'s table page');
    await screenshot(page, 'query-table');

    // A phone's width: the seven columns scroll within their table, the page does not.
    const phone = await browser.newPage({ viewport: { width: 360, height: 740 } });
    await phone.goto(base + '/query.html');
    await phone.fill('#where', "Region = 'South'");
    await submit(phone, '#query input[type=submit]');
    const widths = await phone.evaluate(() =>
      ({ page: document.documentElement.scrollWidth, view: window.innerWidth }));
    check(widths.page <= widths.view, 'the table page fits a phone\'s width', widths);
    await checkLoaded(phone, 'the table page on a phone');
    await screenshot(phone, 'query-table-phone');
    await phone.close();

    await page.goto(base + '/report.html');
    await page.selectOption('#maxrec', '5');
    await submit(page, '#report input[type=submit]');
    const numbers = async () =>
      (await tableRows(page, 'table.orders')).filter((c) => c.length > 0).map((c) => c[0]);
    const first = await numbers();
    check(JSON.stringify(first) === JSON.stringify(['1', '2', '3', '4', '5']),
          'the report shows records 1 to 5', first);
    check((await page.$$('h2.region')).length >= 1, 'the report groups by region');
    check((await page.content()).includes('<b>open</b>'), 'open orders are marked by the conditional block');
    await submit(page, 'input[value="Next (5)"]');
    const second = await numbers();
    check(JSON.stringify(second) === JSON.stringify(['6', '7', '8', '9', '10']),
          'Next shows records 6 to 10', second);
    check((await page.$('input[value^="Previous"]')) !== null, 'the second page has a Previous button');
    await checkLoaded(page, 'the report page');
    await screenshot(page, 'report');

    const customer = 'Browser Buyer ' + process.pid;
    await page.goto(base + '/records.html');
    await page.fill('#customer', customer);
    await page.selectOption('#region', 'West');
    await page.fill('#qty', '7');
    await submit(page, '#add input[type=submit]');
    check((await page.content()).includes('Added 1 record(s).'), 'the add form adds one record');
    await checkLoaded(page, 'the added record\'s page');
    const added = await query(page, "Customer = '" + customer + "'");
    check(added.length === 1 && added[0][2] === 'West' && added[0][4] === '7',
          'the added record is found by a query', added);

    // A name beyond ASCII, added through the example's page, then looked up
    // through a query form that the gateway wrote: the browser posts it back
    // as UTF-8 only because the gateway's page says so.
    const lem = 'Stanisław Lem';
    await page.goto(base + '/records.html');
    await page.fill('#customer', lem);
    await page.selectOption('#region', 'East');
    await submit(page, '#add input[type=submit]');
    check((await page.content()).includes('Added 1 record(s).'), 'the add form adds ' + lem);
    await page.goto(base + '/stored.html');
    await submit(page, '#bycustomer input[type=submit]');
    const charset = await page.evaluate(() => document.characterSet);
    check(charset === 'UTF-8', 'the gateway\'s query form is read as UTF-8', charset);
    await page.fill('input[name=WHERE1]', lem);
    await screenshot(page, 'query-form');
    await submit(page, 'input[type=submit][value=Submit]');
    const found = (await tableRows(page, 'table[border]'))
      .filter((cells) => cells.length === 6 && /^\d+$/.test(cells[0]));
    check(found.length === 1 && found[0][1] === lem && found[0][2] === 'East',
          'the gateway\'s form finds ' + lem, found);
    await checkLoaded(page, 'the non-ASCII search\'s page');
    await screenshot(page, 'utf8-search');

    // The server's log shows each attempt refused (the test reads it).
    const before = await query(page, 'OrderID <= 4');
    const other = await browser.newPage();
    await other.goto(attack);
    await other.waitForFunction(() => document.title === 'done');
    await other.waitForTimeout(500);
    const after = await query(page, 'OrderID <= 4');
    check(before.length === 4 && JSON.stringify(after) === JSON.stringify(before),
          'no order was deleted by the other site\'s page', after);
  } finally {
    await browser.close();
  }
  console.log(failures === 0 ? 'all checks passed' : failures + ' checks failed');
  process.exit(failures === 0 ? 0 : 1);
})().catch((error) => {
  console.log('FAIL ' + error.stack);
  process.exit(1);
});
